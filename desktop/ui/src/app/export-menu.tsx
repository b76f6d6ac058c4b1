// `ExportMenu`: the editors this window exports for, above the action orb.
// Every button closes the menu and runs the controller's export flow with the
// current settings. Escape and a press outside (not on the orb) close it; Tab
// stays inside while it is open and focus goes back where it came from.

import { useEffect, useRef } from "preact/hooks";
import type { JSX } from "preact";
import { t } from "../i18n";
import type { OsName } from "./os";
import { useSession, useSettings } from "../session/context";
import { FinalCutIcon, Icon, PremiereIcon, ResolveIcon } from "../common/icons";
import { focusablesIn, nextFocusIndex } from "./focus-trap";

export interface ExportMenuProps {
  os: OsName;
  onClose(): void;
}

type Target = "premiere" | "resolve" | "fcp";
type Mode = "send" | "save";

interface RowButton {
  label: string;
  action: string;
  mode: Mode;
  primary: boolean;
  arrow?: boolean;
}

interface Row {
  target: Target;
  icon: JSX.Element;
  name: string;
  sub: string;
  buttons: RowButton[];
}

/**
 * The rows, the editors that work on this system first. Premiere runs on
 * Windows and macOS only: elsewhere its XML is offered as a file to save.
 */
function menuRows(premiereHere: boolean): Row[] {
  const resolve: Row = {
    target: "resolve",
    icon: <ResolveIcon />,
    name: t("exportMenu.resolve"),
    sub: t("exportMenu.resolveSub"),
    buttons: [{ label: premiereHere ? t("export") : t("exportPlain.saveFile"), action: "export", mode: "save", primary: true }],
  };
  const fcp: Row = {
    target: "fcp",
    icon: <FinalCutIcon />,
    name: t("exportPlain.fcp"),
    sub: t("exportPlain.fcpSub"),
    buttons: [{ label: premiereHere ? t("export") : t("exportPlain.saveFile"), action: "fcp", mode: "save", primary: true }],
  };
  if (premiereHere) {
    const premiere: Row = {
      target: "premiere",
      icon: <PremiereIcon />,
      name: t("exportMenu.premiere"),
      sub: t("exportMenu.premiereSub"),
      buttons: [
        { label: t("exportMenu.send", { editor: t("premiereName") }), action: "send", mode: "send", primary: true, arrow: true },
        { label: t("exportMenu.save"), action: "save", mode: "save", primary: false },
      ],
    };
    return [premiere, resolve, fcp];
  }
  const premiereFile: Row = {
    target: "premiere",
    icon: <PremiereIcon />,
    name: t("exportPlain.premiereXml"),
    sub: t("exportPlain.premiereXmlSub"),
    buttons: [{ label: t("exportPlain.saveFile"), action: "save", mode: "save", primary: true }],
  };
  return [resolve, fcp, premiereFile];
}

export function ExportMenu({ os, onClose }: ExportMenuProps) {
  const { controller } = useSession();
  const settings = useSettings();
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    // Opened from the keyboard, the first choice takes the focus.
    if (opener && opener !== document.body) focusablesIn(menu.current!)[0]?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Tab" && menu.current) {
        const controls = focusablesIn(menu.current);
        const next = nextFocusIndex(controls.length, controls.indexOf(document.activeElement as HTMLElement), e.shiftKey);
        if (next < 0) return;
        e.preventDefault();
        controls[next].focus();
        return;
      }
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
      // Focus returns to what opened the menu, unless the user moved it elsewhere.
      const focused = document.activeElement;
      if (opener?.isConnected && (!focused || focused === document.body || menu.current?.contains(focused))) opener.focus();
    };
  }, [onClose]);

  const run = (target: Target, mode: Mode) => {
    onClose();
    void controller.exportTo(target, {
      matchingTimecode: settings.matchingTc,
      includeUnmatched: settings.includeTail,
      mode,
    });
  };

  const premiereHere = os === "windows" || os === "mac";

  return (
    <div class="export-menu" role="dialog" aria-label={t("export")} ref={menu} data-os-premiere={premiereHere ? "yes" : "no"}>
      <div class="export-menu__title">{t("export")}</div>
      {menuRows(premiereHere).map((row) => (
        <div class="export-row" data-target={row.target} key={row.target}>
          {row.icon}
          <div class="export-row__text">
            <div class="export-row__name">{row.name}</div>
            <div class="export-row__sub">{row.sub}</div>
          </div>
          <div class="export-row__actions">
            {row.buttons.map((b) => (
              <button
                type="button"
                key={b.action}
                class={"btn btn--small" + (b.primary ? " btn--primary" : "")}
                data-action={b.action}
                onClick={() => run(row.target, b.mode)}
              >
                {b.label}
                {b.arrow && <Icon name="arrow" class="icon--dir" />}
              </button>
            ))}
          </div>
        </div>
      ))}
      <div class="menu__sep" />
      <div class="export-menu__hint" data-hint={premiereHere ? "send" : "missing"}>
        {premiereHere ? t("exportMenu.sendHintWin") : t("exportPlain.hintHere")}
      </div>
    </div>
  );
}
