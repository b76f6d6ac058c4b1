// `SettingsSheet`: the modal dialog in which the user changes the persisted
// preferences. Every change goes straight to the settings store, which stores
// it and tells the views.

import { useEffect, useRef, useState } from "preact/hooks";
import { supportedLanguages, t } from "../i18n";
import { defaultClipColors, type ClipColors, type ColorMode } from "../settings/clip-colors";
import type { ClipOrder, Settings } from "../settings/settings-store";
import { useSession, useSettings } from "../session/context";
import { Icon } from "../common/icons";

/** The editor's sixteen label colours by index: the names its menus use. */
export const LABEL_NAMES = [
  "Violet", "Iris", "Caribbean", "Lavender", "Cerulean", "Forest", "Rose", "Mango",
  "Purple", "Blue", "Teal", "Magenta", "Tan", "Green", "Brown", "Yellow",
] as const;

type Slot = { list: "cams" | "recs"; index: number } | { list: "review" | "tail" };

const slotKey = (slot: Slot) => ("index" in slot ? `${slot.list}${slot.index}` : slot.list);

function slotValue(colors: ClipColors, slot: Slot): number {
  return "index" in slot ? colors[slot.list][slot.index] : colors[slot.list];
}

function withSlot(colors: ClipColors, slot: Slot, value: number): ClipColors {
  if (!("index" in slot)) return { ...colors, [slot.list]: value };
  const list = [...colors[slot.list]];
  list[slot.index] = value;
  return { ...colors, [slot.list]: list };
}

function Switch({ checked, label, onChange }: { checked: boolean; label: string; onChange(v: boolean): void }) {
  return <button type="button" class="switch" role="switch" aria-checked={checked} aria-label={label} onClick={() => onChange(!checked)} />;
}

function SwitchRow(props: { title: string; sub: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <div class="sheet__row">
      <div class="row__text">
        <span class="row__title">{props.title}</span>
        <span class="row__sub">{props.sub}</span>
      </div>
      <Switch checked={props.checked} label={props.title} onChange={props.onChange} />
    </div>
  );
}

function Choice(props: { checked: boolean; title: string; sub?: string; onPick(): void }) {
  return (
    <button type="button" class="choice" role="radio" aria-checked={props.checked} onClick={props.onPick}>
      <span class="row__text">
        <span class="row__title">{props.title}</span>
        {props.sub && <span class="row__sub">{props.sub}</span>}
      </span>
    </button>
  );
}

function ColourRow(props: {
  title: string;
  sub: string;
  slots: Slot[];
  colors: ClipColors;
  open: string | null;
  onOpen(key: string | null): void;
  onPick(slot: Slot, value: number): void;
}) {
  const row = useRef<HTMLDivElement>(null);
  const openSlot = props.slots.find((s) => slotKey(s) === props.open) ?? null;

  useEffect(() => {
    if (!openSlot) return;
    const press = (e: PointerEvent) => {
      if (!row.current?.contains(e.target as Node)) props.onOpen(null);
    };
    window.addEventListener("pointerdown", press, true);
    return () => window.removeEventListener("pointerdown", press, true);
  }, [openSlot, props.onOpen]);

  return (
    <div class="colour-row" ref={row}>
      <div class="sheet__row">
        <div class="row__text">
          <span class="row__title">{props.title}</span>
          <span class="row__sub">{props.sub}</span>
        </div>
        <div class="swatches">
          {props.slots.map((slot) => {
            const value = slotValue(props.colors, slot);
            const key = slotKey(slot);
            return (
              <button
                key={key}
                type="button"
                class="swatch"
                data-label={value}
                aria-pressed={props.open === key}
                aria-expanded={props.open === key}
                title={LABEL_NAMES[value]}
                aria-label={`${t("settings.colorsPick")}: ${LABEL_NAMES[value]}`}
                onClick={() => props.onOpen(props.open === key ? null : key)}
              />
            );
          })}
        </div>
      </div>
      {openSlot && (
        <div class="palette" role="listbox" aria-label={t("settings.colorsPick")}>
          {LABEL_NAMES.map((name, value) => (
            <span key={value}>
              <button
                type="button"
                class={value === slotValue(props.colors, openSlot) ? "swatch is-current" : "swatch"}
                role="option"
                aria-selected={value === slotValue(props.colors, openSlot)}
                data-label={value}
                title={name}
                aria-label={name}
                onClick={() => {
                  props.onPick(openSlot, value);
                  props.onOpen(null);
                }}
              />
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

export interface SettingsSheetProps {
  /** Closes the settings and opens the updates sheet. */
  onOpenUpdates?(): void;
}

export function SettingsSheet({ onOpenUpdates }: SettingsSheetProps) {
  const { settings: store, bridge } = useSession();
  const s = useSettings();
  const close = useRef<HTMLButtonElement>(null);
  const [palette, setPalette] = useState<string | null>(null);
  const paletteRef = useRef(palette);
  paletteRef.current = palette;
  const set = (changes: Partial<Settings>) => store.update(changes);

  useEffect(() => {
    const timer = setTimeout(() => close.current?.focus(), 40);
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (paletteRef.current) setPalette(null);
      else store.closeSheet();
    };
    window.addEventListener("keydown", key, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", key, true);
    };
  }, [store]);

  const colors = s.clipColors;
  const setColors = (next: ClipColors) => set({ clipColors: next });
  const pickFolder = async () => {
    const folder = await bridge.pickFolder(t("exportFolderPick")).catch(() => null);
    if (folder) set({ exportDir: folder });
  };
  const modes: [ColorMode, string][] = [
    ["devices", "settings.colorsDevices"],
    ["problems", "settings.colorsProblems"],
    ["none", "settings.colorsNone"],
  ];
  const orders: [ClipOrder, string][] = [
    ["video", "settings.orderVideo"],
    ["audio", "settings.orderAudio"],
    ["name", "settings.orderName"],
  ];
  const row = (key: string, slots: Slot[]) => (
    <ColourRow
      title={t(key)}
      sub={t(`${key}Sub`)}
      slots={slots}
      colors={colors}
      open={palette}
      onOpen={setPalette}
      onPick={(slot, value) => setColors(withSlot(colors, slot, value))}
    />
  );

  return (
    <div
      class="backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) store.closeSheet();
      }}
    >
      <div class="sheet settings-sheet" role="dialog" aria-modal="true" aria-labelledby="settings-title">
        <div class="sheet__head">
          <div class="sheet__title" id="settings-title">{t("settingsTitle")}</div>
          <button type="button" class="btn btn--icon btn--ghost" aria-label={t("settings.done")} title={t("settings.done")} ref={close} onClick={() => store.closeSheet()}>
            <Icon name="x" />
          </button>
        </div>
        <div class="sheet__body scroll">
          <div class="sheet__group">
            <div class="sheet__group-title">{t("settings.language")}</div>
            <select class="select" aria-label={t("settings.language")} value={s.lang} onChange={(e) => set({ lang: (e.currentTarget as HTMLSelectElement).value })}>
              {supportedLanguages.map((l) => (
                <option key={l.code} value={l.code} lang={l.code} dir={l.dir}>
                  {l.name}
                </option>
              ))}
            </select>
          </div>

          <div class="sheet__group">
            <div class="sheet__group-title">{t("settings.appearance")}</div>
            <div class="seg" role="radiogroup" aria-label={t("settings.appearance")}>
              {(["dark", "light"] as const).map((theme) => (
                <button key={theme} type="button" class="seg__opt" role="radio" aria-checked={s.theme === theme} onClick={() => set({ theme })}>
                  {t(`settings.${theme}`)}
                </button>
              ))}
            </div>
          </div>

          <SwitchRow title={t("sound")} sub={t("settings.soundSub")} checked={s.soundOn} onChange={(soundOn) => set({ soundOn })} />

          <div class="sheet__group">
            <div class="sheet__group-title">{t("settings.timeline")}</div>
            <div class="sheet__sub-title">{t("settings.gaps")}</div>
            <div class="choices" role="radiogroup" aria-label={t("settings.gaps")}>
              <Choice checked={!s.closeGaps} title={t("settings.keepGaps")} sub={t("settings.keepGapsSub")} onPick={() => set({ closeGaps: false })} />
              <Choice checked={s.closeGaps} title={t("settings.closeGaps")} sub={t("settings.closeGapsSub", { max: 3 })} onPick={() => set({ closeGaps: true })} />
            </div>
            <div class="sheet__sub-title">{t("settings.order")}</div>
            <div class="sheet__note">{t("settings.orderNote")}</div>
            <div class="choices" role="radiogroup" aria-label={t("settings.order")}>
              {orders.map(([order, key]) => (
                <Choice key={order} checked={s.clipOrder === order} title={t(key)} sub={t(`${key}Sub`)} onPick={() => set({ clipOrder: order })} />
              ))}
            </div>
          </div>

          <div class="sheet__group">
            <div class="sheet__group-title">{t("settings.exportTitle")}</div>
            <div class="sheet__row">
              <div class="row__text">
                <span class="row__title">{t("exportFolder")}</span>
                {s.exportDir ? (
                  <span class="row__sub ltr truncate" title={s.exportDir} data-export-dir>
                    {s.exportDir}
                  </span>
                ) : (
                  <span class="row__sub">{t("exportFolderNone")}</span>
                )}
              </div>
              <button type="button" class="btn btn--small" onClick={pickFolder}>
                <Icon name="folder" />
                {t("exportFolderChange")}
              </button>
            </div>
            <SwitchRow title={t("exportMenu.includeTail")} sub={t("exportMenu.includeTailSub")} checked={s.includeTail} onChange={(includeTail) => set({ includeTail })} />
            <SwitchRow title={t("exportMenu.matchingTc")} sub={t("exportMenu.matchingTcSub")} checked={s.matchingTc} onChange={(matchingTc) => set({ matchingTc })} />
          </div>

          <div class="sheet__group">
            <div class="sheet__group-title">{t("settings.colorsTitle")}</div>
            <div class="sheet__note">{t("settings.colorsNote")}</div>
            <div class="choices" role="radiogroup" aria-label={t("settings.colorsTitle")}>
              {modes.map(([mode, key]) => (
                <Choice key={mode} checked={colors.mode === mode} title={t(key)} sub={t(`${key}Sub`)} onPick={() => setColors({ ...colors, mode })} />
              ))}
            </div>
            {colors.mode === "devices" && row("settings.colorsCams", colors.cams.map((_, index) => ({ list: "cams" as const, index })))}
            {colors.mode === "devices" && row("settings.colorsRecs", colors.recs.map((_, index) => ({ list: "recs" as const, index })))}
            {colors.mode !== "none" && row("settings.colorsReview", [{ list: "review" }])}
            {colors.mode !== "none" && row("settings.colorsTail", [{ list: "tail" }])}
            {colors.mode !== "none" && (
              <div>
                <button type="button" class="btn btn--small btn--ghost" onClick={() => setColors({ ...defaultClipColors(), mode: colors.mode })}>
                  {t("settings.colorsReset")}
                </button>
              </div>
            )}
          </div>

          <div class="sheet__group">
            <div class="sheet__group-title">{t("updatesRow")}</div>
            <div class="sheet__row">
              <div class="row__text">
                <span class="row__title">{t("updatesRow")}</span>
                <span class="row__sub">{t("updatesRowSub")}</span>
              </div>
              <button
                type="button"
                class="btn btn--small"
                onClick={() => {
                  store.closeSheet();
                  onOpenUpdates?.();
                }}
              >
                {t("updatesRowOpen")}
              </button>
            </div>
          </div>

          <div class="sheet__group">
            <div class="sheet__group-title">{t("privacyTitle")}</div>
            <div class="sheet__row privacy">
              <Icon name="lock" />
              <div class="row__sub">{t("privacyBody")}</div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
