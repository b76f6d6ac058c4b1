// The application root: owns the window's stores and the controller and lays
// out the screens.

import { useEffect } from "preact/hooks";
import { t } from "../i18n";
import type { SettingsStore } from "../settings/settings-store";

export interface RootProps {
  settings: SettingsStore;
}

export function Root({ settings }: RootProps) {
  useEffect(() => {
    const applyTheme = () => (document.documentElement.dataset.theme = settings.read().theme);
    applyTheme();
    return settings.subscribe(applyTheme);
  }, [settings]);

  return (
    <div class="shell">
      <main class="main">
        <h1 class="wordmark">{t("appName")}</h1>
      </main>
    </div>
  );
}
