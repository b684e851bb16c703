import { rmSync } from "node:fs";

export function teardown(): void {
  const sandbox = process.env.KORVANE_UI_TEST_SANDBOX;
  if (sandbox) rmSync(sandbox, { recursive: true, force: true });
}
