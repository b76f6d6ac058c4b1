// `DropZone`: the screen of an empty project. It invites the drop (the drop
// itself arrives through the root) and offers the add media button.

import { lookupText, pluralText, t } from "../i18n";
import { AddMediaButton } from "./add-media";
import { DropArrow, Icon, PremiereIcon, ResolveIcon } from "../common/icons";

const files = (n: number) => pluralText(n, t("filesOne"), lookupText("files") ?? "{n}");

export function DropZone({ importing, dragging }: { importing: boolean; dragging: boolean }) {
  const frame = ["drop__frame", dragging && "is-over", importing && "is-importing"].filter(Boolean).join(" ");
  return (
    <section class="drop">
      <div class={frame}>
        <div class="drop__folders" aria-hidden="true">
          <div class="folder-card folder-card--1">
            <span class="folder-card__mark"><Icon name="camera" /></span>
            <span class="folder-card__title">Cam A</span>
            <span class="folder-card__count">{files(42)}</span>
          </div>
          <div class="folder-card folder-card--2">
            <span class="folder-card__mark folder-card__mark--recorder"><Icon name="mic" /></span>
            <span class="folder-card__title">{t("audioDevice", { n: 1 })}</span>
            <span class="folder-card__count">{files(12)}</span>
          </div>
          <div class="folder-card folder-card--3">
            <span class="folder-card__mark"><Icon name="camera" /></span>
            <span class="folder-card__title">Cam B</span>
            <span class="folder-card__count">{files(38)}</span>
          </div>
        </div>
        <div class="drop__copy">
          <DropArrow />
          <h1 class={importing ? "drop__title is-importing" : "drop__title"} aria-live="polite">
            {importing ? (
              t("importing")
            ) : dragging ? (
              t("dropMore")
            ) : (
              <>
                {t("dropTitle")}
                <br />
                <em>{t("dropTitleEm")}</em>
              </>
            )}
          </h1>
          <p class="drop__sub">{t("dropSub")}</p>
          <AddMediaButton />
          <div class="drop__editors" aria-hidden="true">
            <span class="editor"><PremiereIcon />Premiere Pro</span>
            <span class="editor"><ResolveIcon />DaVinci Resolve</span>
          </div>
        </div>
      </div>
    </section>
  );
}
