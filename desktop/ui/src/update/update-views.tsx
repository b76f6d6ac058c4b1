// The update flow's views over one `UpdateStore`: the top bar's pill, the
// corner card, the required-update gate and the updates sheet. Every word
// comes from the text tables.

import { useEffect, useRef, useState } from "preact/hooks";
import { Icon, ProductMark } from "../common/icons";
import { t } from "../i18n";
import { cardVisible, gateVisible, updatePending, type UpdateState, type UpdateStore } from "./update-store";

export function useUpdateState(store: UpdateStore): UpdateState {
  const [state, setState] = useState(store.getState());
  useEffect(() => {
    setState(store.getState());
    return store.subscribe(() => setState(store.getState()));
  }, [store]);
  return state;
}

const pct = (progress: number) => Math.round(progress * 100);

/** A circle of radius (size - 3) / 2 whose stroke covers `value` of it. */
export function ProgressRing({ value, size = 18 }: { value: number; size?: number }) {
  const r = (size - 3) / 2;
  const length = 2 * Math.PI * r;
  const v = Math.min(Math.max(value, 0), 1);
  return (
    <svg class="ring" width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <circle class="ring__track" cx={size / 2} cy={size / 2} r={r} stroke-width="2" />
      <circle
        class="ring__fill"
        cx={size / 2}
        cy={size / 2}
        r={r}
        stroke-width="2"
        stroke-dasharray={length}
        stroke-dashoffset={length * (1 - v)}
      />
    </svg>
  );
}

function Bar({ progress }: { progress: number }) {
  return (
    <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct(progress)} style={{ "--p": String(progress) }}>
      <div class="bar__fill" />
    </div>
  );
}

/** The progress bar with its line while downloading or installing, or the failure line. */
function Progress({ s }: { s: UpdateState }) {
  if (s.phase === "downloading" || s.phase === "installing") {
    return (
      <>
        <Bar progress={s.progress} />
        <div class="update-card__body" aria-live="polite">
          {s.phase === "installing" ? t("updateInstalling") : t("updateDownloading", { pct: pct(s.progress) })}
        </div>
      </>
    );
  }
  if (s.phase === "error") return <div class="update-card__body">{t("updateFailed")}</div>;
  return null;
}

/** Why installing cannot run here, or nothing. */
function blockedText(s: UpdateState): string {
  if (s.blockedBy === "") return "";
  return s.blockedBy === "UPDATE_FOLDER_READONLY" ? t("updateBlockedFolder") : t("updateBlockedBuild");
}

export function UpdatePill({ store }: { store: UpdateStore }) {
  const s = useUpdateState(store);
  if (s.phase !== "available" && s.phase !== "downloading" && s.phase !== "installing") return null;
  const moving = s.phase === "downloading" || s.phase === "installing";
  const label =
    s.phase === "installing"
      ? t("installingShort")
      : s.phase === "downloading"
        ? t("updateDownloading", { pct: pct(s.progress) })
        : t("updatePill", { version: s.version });
  return (
    <button type="button" class={moving ? "pill is-downloading" : "pill"} onClick={() => store.openSheet()}>
      {moving && <ProgressRing value={s.progress} />}
      <Icon name="up" class="pill__arrow" />
      <span>{label}</span>
    </button>
  );
}

export function UpdateCard({ store, busy, exportMenuOpen = false }: { store: UpdateStore; busy: boolean; exportMenuOpen?: boolean }) {
  const s = useUpdateState(store);
  if (!cardVisible(s, exportMenuOpen)) return null;
  const offers = s.phase === "available" || s.phase === "error";
  const blocked = blockedText(s);
  return (
    <div class="update-card" role="dialog" aria-live="polite" aria-labelledby="update-card-title">
      <div class="update-card__title" id="update-card-title">
        <span class="dot" aria-hidden="true" />
        {t("updateReady", { version: s.version })}
      </div>
      {s.phase === "available" && <div class="update-card__body">{blocked || t("updateBody")}</div>}
      <Progress s={s} />
      {offers && (
        <div class="update-card__actions">
          <button type="button" class="btn btn--small btn--ghost" onClick={() => store.later()}>
            {t("updateLater")}
          </button>
          {!blocked && (
            <button type="button" class="btn btn--small btn--primary" disabled={busy} onClick={() => void store.install()}>
              {s.phase === "error" ? t("updateRetry") : t("updateNow")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** Covers the whole window until a required update is installed; only a build that cannot install lets the user go on. */
export function UpdateGate({ store }: { store: UpdateStore }) {
  const s = useUpdateState(store);
  const button = useRef<HTMLButtonElement>(null);
  const shown = gateVisible(s);
  useEffect(() => {
    if (!shown) return;
    button.current?.focus();
    // Keys of the timeline and dropped files are refused behind the gate.
    const stop = (e: Event) => {
      if (!(e.target instanceof Node) || !document.querySelector(".gate")?.contains(e.target)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", stop, true);
    window.addEventListener("drop", stop, true);
    return () => {
      window.removeEventListener("keydown", stop, true);
      window.removeEventListener("drop", stop, true);
    };
  }, [shown]);
  if (!shown) return null;
  const blocked = blockedText(s);
  const offers = s.phase === "available" || s.phase === "error";
  return (
    <div class="gate" role="alertdialog" aria-modal="true" aria-labelledby="gate-title" aria-describedby="gate-body">
      <div class="gate__panel">
        <div class="gate__mark">
          <ProductMark />
        </div>
        <div class="gate__title" id="gate-title">
          {t("updateRequired")}
        </div>
        <div class="gate__body" id="gate-body">
          {blocked || t("updateRequiredBody", { version: s.version })}
        </div>
        {!blocked && <Progress s={s} />}
        {blocked ? (
          <button type="button" class="btn" ref={button} onClick={() => store.goOn()}>
            {t("updateGoOn")}
          </button>
        ) : (
          offers && (
            <button type="button" class="btn btn--primary" ref={button} onClick={() => void store.install()}>
              {s.phase === "error" ? t("updateRetry") : t("updateNow")}
            </button>
          )
        )}
      </div>
    </div>
  );
}

export function UpdatesSheet({ store }: { store: UpdateStore }) {
  const s = useUpdateState(store);
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!s.sheetOpen) return;
    const timer = setTimeout(() => close.current?.focus(), 40);
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      store.closeSheet();
    };
    window.addEventListener("keydown", key, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", key, true);
    };
  }, [s.sheetOpen, store]);
  if (!s.sheetOpen) return null;

  const status =
    s.phase === "latest"
      ? t("sheet.upToDate")
      : s.phase === "checking"
        ? t("sheet.checking")
        : s.phase === "error"
          ? s.version
            ? t("updateFailed")
            : t("sheet.checkFailed")
          : s.phase === "available"
            ? t("sheet.available", { version: s.version })
            : "";
  const line = [s.current ? t("sheet.version", { version: s.current }) : "", status].filter(Boolean).join(" · ");
  const moving = s.phase === "downloading" || s.phase === "installing";
  const canInstall = (s.phase === "available" || (s.phase === "error" && s.version !== "")) && s.blockedBy === "";
  const blocked = updatePending(s) ? blockedText(s) : "";
  return (
    <div
      class="backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) store.closeSheet();
      }}
    >
      <div class="sheet updates-sheet" role="dialog" aria-modal="true" aria-labelledby="updates-title">
        <div class="sheet__head">
          <div class="sheet__title" id="updates-title">
            {t("sheet.updates")}
          </div>
          <button type="button" class="btn btn--icon btn--ghost" aria-label={t("sheet.close")} title={t("sheet.close")} ref={close} onClick={() => store.closeSheet()}>
            <Icon name="x" />
          </button>
        </div>
        <div class="sheet__body">
          <div class="sheet__group">
            <div class="sheet__row">
              <div class="row__text">
                <span class="row__title">
                  <b>{t("sheet.updates")}</b>
                </span>
                {line && <span class="row__sub">{line}</span>}
                {blocked && <span class="row__sub">{blocked}</span>}
              </div>
              {canInstall ? (
                <button type="button" class="btn btn--small btn--primary" onClick={() => void store.install()}>
                  {t("sheet.updateNow")}
                </button>
              ) : (
                !moving && (
                  <button type="button" class="btn btn--small" disabled={s.phase === "checking"} onClick={() => void store.checkNow()}>
                    {s.phase === "checking" && <span class="spinner" aria-hidden="true" />}
                    {t("sheet.check")}
                  </button>
                )
              )}
            </div>
            {moving && <Progress s={s} />}
          </div>
        </div>
        <div class="sheet__foot">
          <button type="button" class="btn btn--ghost" onClick={() => store.closeSheet()}>
            {t("sheet.notNow")}
          </button>
        </div>
      </div>
    </div>
  );
}
