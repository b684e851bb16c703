import "@testing-library/jest-dom/vitest";

import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Screens here wait on real servers (the demo portal hashes passwords with
// 600 000 rounds of PBKDF2): with every suite running at once, a reply may
// take several seconds, which says nothing about the screen.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
});
