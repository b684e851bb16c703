import { rmSync } from "node:fs";

export default function teardown(): void {
  const sandbox = process.env.KORVANE_WEB_E2E_SANDBOX;
  if (sandbox) rmSync(sandbox, { recursive: true, force: true });
}
