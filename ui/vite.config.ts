import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const CSP_META =
  /(<meta\s+http-equiv="Content-Security-Policy"\s+content=")([^"]*)(")/;

// The development server injects the React refresh preamble as an inline
// script and talks to the page over a WebSocket; the shipped policy allows
// neither. Only `vite` (serve) loosens it; built files keep the page's policy.
function devServerPolicy(): Plugin {
  return {
    name: "korvane-dev-csp",
    apply: "serve",
    transformIndexHtml(html) {
      return html.replace(
        CSP_META,
        (_all, start: string, policy: string, end: string) => {
          const loosened = policy
            .replace("script-src 'self'", "script-src 'self' 'unsafe-inline'")
            .replace(
              "connect-src 'self'",
              "connect-src 'self' ws://127.0.0.1:* ws://localhost:*",
            );
          return `${start}${loosened}${end}`;
        },
      );
    },
  };
}

export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  publicDir: false,
  plugins: [react(), devServerPolicy()],
  server: { host: "127.0.0.1", strictPort: false },
  preview: { host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    target: "es2022",
    // Every asset (fonts, images) stays a file of its own on the app origin.
    assetsInlineLimit: 0,
  },
});
