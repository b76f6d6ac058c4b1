// `ExportMenu`: the editors this window exports for, above the action orb.
// Every button closes the menu and runs the controller's export flow with the
// current settings. Escape and a press outside (not on the orb) close it.

import { useEffect, useRef } from "preact/hooks";
import { t } from "../i18n";
import type { OsName } from "./os";
import { useSession, useSettings } from "./context";
import { Icon, PremiereIcon, ResolveIcon } from "./icons";

export interface ExportMenuProps {
  os: OsName;
  onClose(): void;
}

export function ExportMenu({ os, onClose }: ExportMenuProps) {
  const { controller } = useSession();
  const settings = useSettings();
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    const press = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target || menu.current?.contains(target) || target.closest?.(".orb")) return;
      onClose();
    };
    // Capture, so the timeline's own keys never see this Escape.
    window.addEventListener("keydown", key, true);
    window.addEventListener("pointerdown", press, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("pointerdown", press, true);
    };
  }, [onClose]);

  const run = (target: "premiere" | "resolve", mode: "send" | "save") => {
    onClose();
    void controller.exportTo(target, {
      matchingTimecode: settings.matchingTc,
      includeUnmatched: settings.includeTail,
      mode,
    });
  };

  // Premiere runs on Windows (and macOS) only: elsewhere the menu says plainly
  // that it is not there; sending still writes the file and reveals it.
  const premiereHere = os === "windows" || os === "mac";

  return (
    <div class="export-menu" role="dialog" aria-label={t("export")} ref={menu} data-os-premiere={premiereHere ? "yes" : "no"}>
      <div class="export-menu__title">{t("export")}</div>
      <div class="export-row" data-target="premiere">
        <PremiereIcon />
        <div class="export-row__text">
          <div class="export-row__name">{t("exportMenu.premiere")}</div>
          <div class="export-row__sub">{t("exportMenu.premiereSub")}</div>
        </div>
        <div class="export-row__actions">
          <button type="button" class="btn btn--small btn--primary" data-action="send" onClick={() => run("premiere", "send")}>
            {t("exportMenu.send", { editor: t("premiereName") })}
            <Icon name="arrow" class="icon--dir" />
          </button>
          <button type="button" class="btn btn--small" data-action="save" onClick={() => run("premiere", "save")}>
            {t("exportMenu.save")}
          </button>
        </div>
      </div>
      <div class="export-row" data-target="resolve">
        <ResolveIcon />
        <div class="export-row__text">
          <div class="export-row__name">{t("exportMenu.resolve")}</div>
          <div class="export-row__sub">{t("exportMenu.resolveSub")}</div>
        </div>
        <div class="export-row__actions">
          <button type="button" class="btn btn--small btn--primary" data-action="export" onClick={() => run("resolve", "save")}>
            {t("export")}
          </button>
        </div>
      </div>
      <div class="menu__sep" />
      <div class="export-menu__hint" data-hint={premiereHere ? "send" : "missing"}>
        {premiereHere ? t("exportMenu.sendHintWin") : t("premiereMissing")}
      </div>
    </div>
  );
}
