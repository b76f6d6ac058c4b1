// Start of the window's script: language and settings first, so the first
// paint is already in the right language, direction and theme.

import { render } from "preact";
import "./styles/index.css";
import { applyLanguage, detectLanguage } from "./i18n";
import { createSettingsStore } from "./settings/settings-store";
import { osName } from "./app/os";
import { Root } from "./app/root";

const language = detectLanguage();
const settings = createSettingsStore({ initialLanguage: language });
applyLanguage(language);
document.documentElement.dataset.os = osName(navigator.userAgent);

const mount = document.getElementById("root");
if (mount) render(<Root settings={settings} />, mount);
