import { readFileSync } from "node:fs";

import react from "@vitejs/plugin-react";
import { createServer, defineConfig, type Plugin } from "vite";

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

// The start-up screen is written into index.html at build time, so the first
// paint does not wait for the scripts; React replaces it when it starts.
const STARTUP_SLOT = "<!--startup-screen-->";

export async function renderStartupScreen(): Promise<string> {
  const server = await createServer({
    configFile: false,
    root: import.meta.dirname,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  try {
    const { StartupScreen } = (await server.ssrLoadModule(
      "/kit/StartupScreen.tsx",
    )) as typeof import("./kit/StartupScreen");
    const { renderToStaticMarkup } = await import("react-dom/server");
    const { createElement } = await import("react");
    return renderToStaticMarkup(createElement(StartupScreen));
  } finally {
    await server.close();
  }
}

function prerenderedStartup(): Plugin {
  return {
    name: "korvane-prerendered-startup",
    apply: "build",
    async transformIndexHtml(html) {
      if (!html.includes(STARTUP_SLOT))
        throw new Error(`index.html has no ${STARTUP_SLOT}`);
      return html.replace(STARTUP_SLOT, await renderStartupScreen());
    },
  };
}

// In a plain browser the UI reads its deployment settings from config.json
// beside it. The values come from the build's environment; the defaults mirror
// the deployment settings of the top-level CMakeLists.txt.
const DEPLOYMENT_SETTINGS = {
  portalBaseUrl: ["KORVANE_PORTAL_BASE_URL", "https://portal.varnelportal.com"],
  examServiceBaseUrl: [
    "KORVANE_EXAM_SERVICE_BASE_URL",
    "https://api.varnelportal.com",
  ],
  legacyPortalDomain: ["KORVANE_LEGACY_PORTAL_DOMAIN", "varnelportal.net"],
  currentPortalDomain: ["KORVANE_CURRENT_PORTAL_DOMAIN", "varnelportal.com"],
} as const;

function deploymentConfig(): Plugin {
  return {
    name: "korvane-deployment-config",
    apply: "build",
    generateBundle() {
      const config = Object.fromEntries(
        Object.entries(DEPLOYMENT_SETTINGS).map(([key, [variable, value]]) => {
          const given = process.env[variable]?.trim() ?? "";
          return [key, given === "" ? value : given];
        }),
      );
      this.emitFile({
        type: "asset",
        fileName: "config.json",
        source: `${JSON.stringify(config, null, 2)}\n`,
      });
    },
  };
}

// The application icon at the root of the build, "/varnel_logo.png": the
// icon of the page's desktop notifications and of the host's window and tray.
function applicationIcon(): Plugin {
  return {
    name: "korvane-application-icon",
    apply: "build",
    generateBundle() {
      this.emitFile({
        type: "asset",
        fileName: "varnel_logo.png",
        source: readFileSync(
          new URL("./assets/varnel_logo.png", import.meta.url),
        ),
      });
    },
  };
}

export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  publicDir: false,
  plugins: [
    react(),
    devServerPolicy(),
    prerenderedStartup(),
    deploymentConfig(),
    applicationIcon(),
  ],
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
