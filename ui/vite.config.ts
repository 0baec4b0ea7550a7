import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// The build output is embedded into the program, so every file must be a separate asset under
// /assets/ (nothing inlined as a data URL) and the fonts keep a short name of their own.
export default defineConfig({
  plugins: [preact()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? "";
          if (name.includes("caprasimo")) return "assets/caprasimo-[hash][extname]";
          if (name.includes("figtree")) return "assets/figtree-[hash][extname]";
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "tests/**/*.test.ts"],
    // The view tests drive a real Chromium; each file starts its own.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A loaded machine can take seconds over what a page does at once.
    expect: { poll: { timeout: 30_000 } },
  },
});
