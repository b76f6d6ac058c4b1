// `SidePanel`: where the project stands. Before a sync the files and devices
// found; during one the progress animation, percentage, stage and file; after
// it how many files synced, which did not and which need a look; and always the
// devices with their sync state. Its Sync and Export actions are drawn by the
// action orb.

import { CutName } from "../common/cut-name";
import { currentLanguage, durationText, lookupText, pluralText, t } from "../i18n";
import type { SessionState } from "../store/session-state";
import { AnimatedNumber } from "./animated-number";
import { useSession, useSessionState } from "../session/context";
import { Icon, Wordmark } from "../common/icons";
import { deviceRows, resultSummary, syncPercent, type DeviceRow } from "./project-values";
import { ProgressBlocks } from "./progress-blocks";
import { ResultsList } from "./results-list";
import { lonePick, resultGroups } from "../store/results";
import { useTicked } from "./progress-clock";
import { windowHandle } from "./window-handle";

/** Files not synced named in the summary; the rest are counted. */
const NAMED = 3;

/** A text with an empty {n}, trimmed: the count stands before it in bold. */
const withoutCount = (key: string) => t(key, { n: "" }).trim();

/** The noun beside a big count, in its form for that count ("файла" for 3,
 *  "файлов" for 5): the counted text with the count taken out, or whole when
 *  it says the count in words ("ملفان"); the plain word, when given, in a
 *  language whose nouns do not change with the count. */
export function nounFor(n: number, key: string, word?: string): string {
  if (word && new Intl.PluralRules(currentLanguage()).resolvedOptions().pluralCategories.length < 2) return t(word);
  const said = t(key, { n });
  return said.replace(String(n), "").trim();
}

function Progress({ state }: { state: SessionState }) {
  // Progress, a new stage too, shows on the progress clock's ticks: a short
  // sync passes through a stage or more a second, and each shown at once was
  // a repaint of its own. The first stage of a run shows at once.
  const stage = useTicked(state.stage, (shown) => !shown?.stage);
  const label = stage?.stage ? lookupText(`stage.${stage.stage}`) : undefined;
  const file = typeof stage?.file === "string" && stage.file !== "" ? stage.file : null;
  return (
    <section class="hero" data-part="progress" aria-live="polite">
      <ProgressBlocks label={t("syncing")} />
      <div class="hero__figure hero__figure--pct">
        {syncPercent({ ...state, stage })}%
      </div>
      <div class="hero__stage">{label ?? t("syncing")}</div>
      {typeof stage?.leftSec === "number" && (
        <div class="hero__left">{t("results.timeLeft", { time: durationText(stage.leftSec * 1000) })}</div>
      )}
      {file && <div class="hero__file">{file}</div>}
      <div class="bar">
        <div class="bar__fill" style={{ "--p": String(stage?.progress ?? 0) }} />
      </div>
    </section>
  );
}

function Result({ state }: { state: SessionState }) {
  const { store } = useSession();
  const summary = resultSummary(state)!;
  // The files themselves, not their devices: the list below says why.
  const tail = resultGroups(state).notSynced.map((entry) => entry.name);
  const none = tail.length > NAMED ? [...tail.slice(0, NAMED), t("results.more", { n: tail.length - NAMED })] : tail;
  return (
    <section class="hero" data-part="result">
      <div class="hero__top">
        <AnimatedNumber class="hero__figure" value={summary.locked + summary.review} />
        <div class="hero__of">{t("ofTotal", { total: summary.files })}</div>
      </div>
      <div class="hero__label">{nounFor(summary.locked + summary.review, "filesSynced")}</div>
      {summary.tail > 0 && (
        <div class="hero__note">
          <b>{summary.tail}</b> {summary.tail === 1 ? t("notSynced") : withoutCount("notSyncedN")}
          {none.length > 0 && (
            <>
              {": "}
              {none.map((label, i) => (
                <>
                  {i > 0 && ", "}
                  <bdi>{label}</bdi>
                </>
              ))}
            </>
          )}
        </div>
      )}
      {summary.review > 0 && (
        <button
          type="button"
          class="review-toggle"
          aria-pressed={state.reviewFilter}
          title={t("reviewFilterOn")}
          onClick={() => store.dispatch({ type: "toggle", key: "reviewFilter" })}
        >
          <Icon name="wave" />
          <span>
            <b>{summary.review}</b> {withoutCount("needsLook")}
          </span>
        </button>
      )}
      {state.syncMs !== null && <div class="hero__took">{t("took", { time: durationText(state.syncMs) })}</div>}
    </section>
  );
}

function Ready({ state }: { state: SessionState }) {
  const inv = state.inventory!;
  const lone = lonePick(state);
  const facts: string[] = [];
  if ((inv.timecodeDevices ?? 0) >= 2) facts.push(t("tcOn", { devices: inv.timecodeDevices }));
  if ((inv.noAudio ?? 0) > 0) facts.push(t("noAudio", { n: inv.noAudio }));
  return (
    <section class="hero" data-part="ready">
      <div class="hero__top">
        <AnimatedNumber class="hero__figure" value={inv.files} />
        <div class="hero__of">{nounFor(inv.files, "files", "filesWord")}</div>
      </div>
      <div class="hero__label">{t("readySummary", { cams: inv.cameras, recs: inv.recorders })}</div>
      {facts.length > 0 && <div class="hero__note">{facts.join(" · ")}</div>}
      {lone ? <div class="hero__note hero__note--warn" role="note">{t(`results.${lone}`)}</div> : <div class="hero__took">{t("readyHint")}</div>}
    </section>
  );
}

const chipText = (row: DeviceRow) =>
  row.status === "ok" ? t("status.locked") : row.status === "none" ? t("status.tail") : `${row.synced}/${row.count}`;

function Devices({ rows }: { rows: DeviceRow[] }) {
  if (rows.length === 0) return null;
  return (
    <div class="devices">
      <div class="devices__head">{t("devices")}</div>
      {rows.map((row) => (
        <div key={row.id} class={row.kind === "audio" ? "device device--recorder" : "device"} data-status={row.status}>
          <span class="device__icon">
            <Icon name={row.kind === "audio" ? "mic" : "camera"} />
          </span>
          <span class="device__text">
            <CutName class="device__label" name={row.label} separator=" / " dir="auto" />
            <span class="device__count">{pluralText(row.count, t("filesOne"), lookupText("files") ?? "{n}")}</span>
          </span>
          {row.status !== "pending" && <span class={`chip chip--${row.status}`}>{chipText(row)}</span>}
        </div>
      ))}
    </div>
  );
}

export function SidePanel() {
  const state = useSessionState();
  const { services } = useSession();
  if (!state.inventory) return <aside class="side" aria-hidden="true" />;
  const rows = deviceRows(state, t);
  const hero =
    state.phase === "syncing" ? (
      <Progress state={state} />
    ) : state.timeline ? (
      <Result state={state} />
    ) : (
      <Ready state={state} />
    );
  return (
    <aside class="side">
      <div class="side__brand" {...windowHandle(services)}>
        <Wordmark label={t("appName")} />
      </div>
      {hero}
      {state.phase !== "syncing" && <ResultsList state={state} />}
      <Devices rows={rows} />
    </aside>
  );
}
