import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The program embeds dist/ and serves it under /index.html and /assets/; no inline scripts, so
// the page runs under a script-src policy built from the bundle's hashes.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rollupOptions: { external: ["/bridge.js"] },
  },
});
