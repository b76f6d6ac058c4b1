// Copies the font files byte for byte from their packages into public/fonts,
// which the build serves as /fonts/. Fails when any file is missing.
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { fontFiles } from "./fonts.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "package.json"));
const out = join(root, "public", "fonts");

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
for (const { served, pkg, file } of fontFiles) {
  const from = join(dirname(require.resolve(`${pkg}/package.json`)), "files", file);
  if (!statSync(from, { throwIfNoEntry: false })?.isFile()) {
    console.error(`font missing: ${pkg}/files/${file}`);
    process.exit(1);
  }
  copyFileSync(from, join(out, served));
}
const copied = readdirSync(out).length;
if (copied !== 29) {
  console.error(`expected 29 font files, copied ${copied}`);
  process.exit(1);
}
console.log(`fonts: ${copied} files in public/fonts`);
