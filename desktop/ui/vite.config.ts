import { defineConfig } from "vitest/config";

// The window host embeds dist/ and serves it under its own scheme at the root,
// so every reference is an absolute path. The page must work offline and under
// a policy that forbids inline scripts: no module-preload polyfill, no inlined assets.
export default defineConfig({
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["tests/unit/**/*.test.{ts,tsx}"],
          environment: "happy-dom",
          // A limit only a hung test meets: the default five seconds were
          // missed by the heavier units on a machine at load 40.
          testTimeout: 120_000,
        },
      },
      {
        extends: true,
        test: {
          name: "page",
          include: ["tests/page/**/*.test.ts"],
          environment: "node",
          // Limits only a hung page meets, also on a machine at load 40; the
          // tests wait for what the page shows, never for a time.
          testTimeout: 600_000,
          hookTimeout: 600_000,
          expect: { poll: { timeout: 120_000 } },
          fileParallelism: false,
        },
      },
      // Re-records the captured engine lines; only on request (npm run record-captures).
      ...(process.env.CORVANITE_RECORD ? [{
        extends: true as const,
        test: {
          name: "record",
          include: ["tests/record/**/*.ts"],
          environment: "node" as const,
        },
      }] : []),
    ],
  },
});
