// The 29 font files the page serves under /fonts/, each taken untouched from
// an @fontsource package. Key: the served name; value: package and file.
//
// The display face: no free package of the product's own display face exists,
// so Rubik 900 (a free heavy face drawn for Hebrew and Latin) takes its role.
// Its Latin and Hebrew files serve as one face, so display text in Hebrew keeps
// the same heavy letters as the product word and the large figures.
const heebo = (subset, weight, suffix = "-normal") => [
  `heebo-${subset}-${weight}${suffix}.woff2`,
  "@fontsource/heebo",
  `heebo-${subset}-${weight}-normal.woff2`,
];
const plex = (pkg, subset, weight, served) => [
  `${served}-${weight}.woff2`,
  pkg,
  `${pkg.slice("@fontsource/".length)}-${subset}-${weight}-normal.woff2`,
];
const weights = [400, 500, 600, 700];

export const fontFiles = [
  ["polin-black.woff2", "@fontsource/rubik", "rubik-latin-900-normal.woff2"],
  ["polin-black-hebrew.woff2", "@fontsource/rubik", "rubik-hebrew-900-normal.woff2"],
  ...[400, 500, 600, 700, 800].map((w) => heebo("hebrew", w)),
  ...[400, 500, 600, 700, 800].map((w) => heebo("latin", w)),
  ...[400, 500, 600, 700, 800].map((w) => heebo("latin-ext", w, "")),
  ...[500, 600].map((w) => [
    `jetbrains-mono-latin-${w}-normal.woff2`,
    "@fontsource/jetbrains-mono",
    `jetbrains-mono-latin-${w}-normal.woff2`,
  ]),
  ...weights.map((w) => plex("@fontsource/ibm-plex-sans-arabic", "arabic", w, "plex-arabic")),
  ...weights.map((w) => plex("@fontsource/ibm-plex-sans", "cyrillic", w, "plex-cyrillic")),
  ...[400, 700].map((w) => plex("@fontsource/ibm-plex-sans", "cyrillic-ext", w, "plex-cyrillic-ext")),
].map(([served, pkg, file]) => ({ served, pkg, file }));
