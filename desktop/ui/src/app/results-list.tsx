// `ResultsList`: what happened to the drop, by file: what did not sync and
// why, what is worth a look (a press shows it in the timeline), and what the
// scan skipped. Kept until the next drop, since it is derived from the state.

import { CutName } from "../common/cut-name";
import { lookupText, t } from "../i18n";
import { resultCount, resultGroups, type ResultEntry } from "../store/results";
import type { SessionState } from "../store/session-state";
import { useSession } from "../session/context";

/** Names shown per group; the rest are counted. */
const SHOWN = 60;

const clipReason = (entry: ResultEntry) =>
  (entry.reason && lookupText(entry.reasonKey ?? `status.reason.${entry.reason}`)) || entry.reason || t("status.tail");
const reviewReason = (entry: ResultEntry) =>
  entry.reason ? `${clipReason(entry)} · ${t("results.reviewWhy")}` : t("results.reviewWhy");
const skipReason = (entry: ResultEntry) =>
  (entry.reason && lookupText(`results.skip.${entry.reason}`)) || t("results.skip.other");

function Group({ part, title, entries, reason, extra = 0 }: {
  part: string;
  title: string;
  entries: ResultEntry[];
  reason: (entry: ResultEntry) => string;
  extra?: number;
}) {
  const { store } = useSession();
  if (entries.length === 0 && extra === 0) return null;
  const more = Math.max(0, entries.length - SHOWN) + extra;
  return (
    <div class="results__group" data-part={part}>
      <div class="results__head">
        {title} <b>{entries.length + extra}</b>
      </div>
      <ul class="results__list">
        {entries.slice(0, SHOWN).map((entry, i) => {
          const body = (
            <>
              <CutName class="results__name" name={entry.name} />
              <span class="results__why">{reason(entry)}</span>
            </>
          );
          return (
            <li key={entry.clipId ?? `${i}:${entry.name}`}>
              {entry.clipId ? (
                <button
                  type="button"
                  class="results__item"
                  title={t("results.show")}
                  onClick={() => store.dispatch({ type: "focusClip", id: entry.clipId! })}
                >
                  {body}
                </button>
              ) : (
                <div class="results__item">{body}</div>
              )}
            </li>
          );
        })}
      </ul>
      {more > 0 && <div class="results__more">{t("results.more", { n: more })}</div>}
    </div>
  );
}

export function ResultsList({ state }: { state: SessionState }) {
  const groups = resultGroups(state);
  const total = resultCount(groups);
  if (total === 0) return null;
  return (
    <details class="results" data-part="results" open>
      <summary class="results__title">
        {t("results.title")} <b>{total}</b>
      </summary>
      <Group part="not-synced" title={t("results.notSynced")} entries={groups.notSynced} reason={clipReason} />
      <Group part="review" title={t("results.review")} entries={groups.review} reason={reviewReason} />
      <Group part="skipped" title={t("results.skipped")} entries={groups.skipped} reason={skipReason} extra={groups.skippedUnnamed} />
    </details>
  );
}
