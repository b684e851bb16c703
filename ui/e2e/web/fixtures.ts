import { fileURLToPath } from "node:url";

import { test as base } from "@playwright/test";

import { startStaticServer, type StaticServer } from "./serve";

const DIST = fileURLToPath(new URL("../../dist", import.meta.url));

export interface PageProblems {
  consoleErrors: string[];
  pageErrors: string[];
  /** Every URL the page requested. */
  requests: string[];
}

/** One static server per worker, serving ui/dist; the page records its problems. */
export const test = base.extend<
  { problems: PageProblems },
  { server: StaticServer }
>({
  server: [
    // eslint-disable-next-line no-empty-pattern -- Playwright fixtures take their dependencies as a pattern
    async ({}, use) => {
      const server = await startStaticServer(DIST);
      await use(server);
      await server.close();
    },
    { scope: "worker" },
  ],
  baseURL: async ({ server }, use) => {
    await use(server.url);
  },
  problems: async ({ page }, use) => {
    const problems: PageProblems = {
      consoleErrors: [],
      pageErrors: [],
      requests: [],
    };
    page.on("console", (message) => {
      if (message.type() === "error")
        problems.consoleErrors.push(message.text());
    });
    page.on("pageerror", (error) => problems.pageErrors.push(error.message));
    page.on("request", (request) => problems.requests.push(request.url()));
    await page.addInitScript(() => {
      const seen: string[] = [];
      Object.defineProperty(window, "__cspViolations", { value: seen });
      document.addEventListener("securitypolicyviolation", (event) => {
        seen.push(`${event.effectiveDirective} ${event.blockedURI}`);
      });
    });
    await use(problems);
  },
});

export { expect } from "@playwright/test";
