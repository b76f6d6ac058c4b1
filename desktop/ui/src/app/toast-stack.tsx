// `ToastStack`: the state's toasts, oldest first. An error is announced as an
// alert, anything else as a status; an action runs and dismisses its toast.

import { say, t } from "../i18n";
import { useSession, useSessionState } from "../session/context";

export const REVEAL = "↗";

export function ToastStack({ inert }: { inert: boolean }) {
  const { store } = useSession();
  const { toasts } = useSessionState();
  return (
    <div class="toasts" inert={inert} aria-hidden={inert || undefined}>
      {toasts.map((toast) => (
        <div key={toast.id} class="toast" data-kind={toast.kind ?? "info"} role={toast.kind === "error" ? "alert" : "status"}>
          <span class="toast__text">
            {toast.said ? say(toast.said) : toast.text}
            {toast.figures && <span class="toast__figures">{typeof toast.figures === "string" ? toast.figures : say(toast.figures)}</span>}
          </span>
          {toast.action && (
            <button
              type="button"
              class="btn btn--small toast__action"
              aria-label={toast.action.label === REVEAL ? t("openFile") : undefined}
              title={toast.action.label === REVEAL ? t("openFile") : undefined}
              onClick={() => {
                toast.action!.run();
                store.dispatch({ type: "untoast", id: toast.id });
              }}
            >
              {typeof toast.action.label === "string" ? toast.action.label : say(toast.action.label)}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
