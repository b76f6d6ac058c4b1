// A name cut where it tells least: the last part (a file name, a device's
// folder) stays whole and the part before it gives way, cut at its start.
//   "CamA/DCIM/100CANON/MVI_0005.MOV" in a narrow column     -> "…100CANON/MVI_0005.MOV"
//   "Sony ILCE-7M3 / CamB"                                    -> "…7M3 / CamB"

/** The name split before its last part: after the last "/" or "\", or after the last `separator`. */
export function splitName(name: string, separator?: string): { head: string; tail: string } {
  const at = separator ? name.lastIndexOf(separator) + (name.includes(separator) ? separator.length : 0) : Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1;
  return at > 0 ? { head: name.slice(0, at), tail: name.slice(at) } : { head: "", tail: name };
}

export function CutName({ name, class: className, separator, dir = "ltr" }: { name: string; class?: string; separator?: string; dir?: "ltr" | "auto" }) {
  const { head, tail } = splitName(name, separator);
  // The whole name is the element's one text (read, copied and spoken as it
  // is); the two parts are drawn from attributes, so the cut is only visual.
  return (
    <bdi class={`cut-name${head.endsWith(" ") ? " cut-name--spaced" : ""}${className ? ` ${className}` : ""}`} dir={dir} title={name}>
      <span class="cut-name__all">{name}</span>
      {/* A space at the cut would fold away at the part's end: the gap is drawn instead. */}
      {head && <span class="cut-name__head" aria-hidden="true" data-text={head.trimEnd()} />}
      <span class="cut-name__tail" aria-hidden="true" data-text={tail} />
    </bdi>
  );
}
