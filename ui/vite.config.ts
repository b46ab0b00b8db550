import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The program embeds dist/ and serves it under /index.html and /assets/; no inline scripts, so
// the page runs under a script-src policy built from the bundle's hashes.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // Every asset is a file of its own: nothing is inlined as a data address.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { external: ["/bridge.js"] },
  },
  test: {
    include: ["src/**/*.test.ts", "test/**/*.test.ts"],
    environment: "node",
    // A test is failed by what it finds, not by a busy machine: reading every back-end source for
    // the text table takes seconds on two loaded cores, past Vitest's default of five.
    testTimeout: 60_000,
  },
});
