// `TopBar`: the open project's name and counts, its actions (add media, sync
// again, new project) and the settings button; the bar moves the window.

import type { ComponentChildren } from "preact";
import { lookupText, pluralText, t } from "../i18n";
import { AddMediaButton } from "./add-media";
import { useSession, useSessionState } from "../session/context";
import { Icon, Wordmark } from "../common/icons";
import { busy, folderCount, projectOpen, projectTitle } from "./project-values";
import { windowHandle } from "./window-handle";

const counted = (n: number, one: string, many: string) => pluralText(n, t(one), lookupText(many) ?? "{n}");

export function TopBar({ updatePill }: { updatePill?: ComponentChildren }) {
  const { store, controller, settings, services } = useSession();
  const state = useSessionState();
  const open = projectOpen(state);
  const inv = state.inventory;
  const folders = (n: number) => counted(n, "foldersOne", "folders");
  const title = projectTitle(inv, t, folders);

  const newProject = () => {
    const kept = store.getState();
    store.dispatch({ type: "close" });
    controller.toast({ key: "projectClosed" }, {
      ttl: 8000,
      action: { label: { key: "undo" }, run: () => store.dispatch({ type: "restoreProject", state: kept }) },
    });
  };

  return (
    <header class="topbar" {...windowHandle(services)}>
      {open ? (
        <>
          <div class="topbar__project">
            <bdi class="topbar__name" title={title.name}>
              {title.name}
            </bdi>
            <span class="topbar__counts">
              {"· "}
              {title.folders && folders(folderCount(inv)) + " · "}
              {counted(inv?.files ?? 0, "filesOne", "files")}
            </span>
          </div>
          <div class="topbar__tools">
            <AddMediaButton compact />
            {state.phase === "synced" && (
              <button type="button" class="btn btn--action" title={t("resync")} disabled={busy(state)} onClick={() => void controller.sync()}>
                <Icon name="resync" />
                <span class="btn__label">{t("resync")}</span>
              </button>
            )}
            <span class="topbar__sep" />
            <button type="button" class="btn btn--action btn--ghost" title={t("newProject")} disabled={busy(state)} onClick={newProject}>
              <Icon name="newProject" />
              <span class="btn__label">{t("newProject")}</span>
            </button>
          </div>
        </>
      ) : (
        <Wordmark label={t("appName")} />
      )}
      <div class="topbar__spacer" />
      {updatePill}
      <button
        type="button"
        class="btn btn--icon btn--ghost"
        title={t("settingsTitle")}
        aria-label={t("settingsTitle")}
        onClick={() => settings.openSheet()}
        data-action="settings"
      >
        <Icon name="gear" />
      </button>
    </header>
  );
}
