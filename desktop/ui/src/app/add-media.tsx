// The add media button: opens the native media picker once at a time and hands
// the chosen paths to the controller's import.

import { useRef, useState } from "preact/hooks";
import { t } from "../i18n";
import { useSession, useSessionState } from "../session/context";
import { Icon } from "../common/icons";
import { busy } from "./project-values";

export function AddMediaButton({ compact = false }: { compact?: boolean }) {
  const { bridge, controller } = useSession();
  const state = useSessionState();
  const [open, setOpen] = useState(false);
  const opening = useRef(false);

  const press = async () => {
    if (opening.current) return;
    opening.current = true;
    setOpen(true);
    try {
      const paths = await bridge.pickMedia(t("addMedia"));
      if (paths && paths.length > 0) void controller.importPaths(paths);
    } catch (reason) {
      if (!String(reason).includes("MEDIA_PICKER_BUSY")) controller.toast({ key: "errImport" }, { kind: "error" });
    } finally {
      opening.current = false;
      setOpen(false);
    }
  };

  const label = t("addMedia");
  return (
    <button
      type="button"
      class={compact ? "btn btn--action" : "btn btn--primary"}
      title={compact ? label : undefined}
      disabled={open || busy(state)}
      onClick={press}
      data-action="add-media"
    >
      <Icon name="plus" />
      <span class="btn__label">{label}</span>
    </button>
  );
}
