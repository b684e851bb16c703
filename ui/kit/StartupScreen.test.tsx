import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { Logo, LogoMark } from "./Logo";
import { LOADING_WORKSPACE_TEXT, StartupScreen } from "./StartupScreen";

describe("StartupScreen", () => {
  it("shows the product mark inside a progress ring with the loading text", () => {
    render(<StartupScreen />);
    expect(LOADING_WORKSPACE_TEXT).toBe("Loading workspace...");
    const ring = screen.getByRole("progressbar", {
      name: "Loading workspace...",
    });
    expect(ring.querySelector(".kv-logo-mark svg")).not.toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent(
      "Loading workspace...",
    );
    expect(screen.getByText(/Varnel/).closest("p")).toHaveTextContent(
      "Varnel Korvane",
    );
  });

  it("shows another label when given one", () => {
    render(<StartupScreen label="Preparing exam room..." />);
    expect(
      screen.getByRole("progressbar", { name: "Preparing exam room..." }),
    ).toBeInTheDocument();
  });
});

describe("Logo", () => {
  it("is an image named after the product unless decorative", () => {
    render(
      <>
        <Logo />
        <LogoMark decorative />
      </>,
    );
    const logos = screen.getAllByRole("img", { name: "Varnel Korvane" });
    expect(logos).toHaveLength(1);
    expect(logos[0]?.querySelector("svg text")).toHaveTextContent(
      "VarnelKorvane",
    );
    expect(document.querySelector(".kv-logo-mark")).toHaveAttribute(
      "aria-hidden",
      "true",
    );
  });
});
