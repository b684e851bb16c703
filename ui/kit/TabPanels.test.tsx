import { fireEvent, render, screen } from "@testing-library/react";
import { StrictMode, useState } from "react";
import { describe, expect, it } from "vitest";

import { TabPanels, type TabPanel } from "./TabPanels";

function Counter({ name }: { name: string }) {
  const [count, setCount] = useState(0);
  return (
    <button
      type="button"
      onClick={() => {
        setCount(count + 1);
      }}
    >
      {name} {count}
    </button>
  );
}

function panel(id: string, unloadOnExit = false): TabPanel {
  return {
    id,
    render: () => <Counter name={id} />,
    ...(unloadOnExit ? { unloadOnExit } : {}),
  };
}

const PANELS = [panel("overview"), panel("scores"), panel("chat", true)];

function show(activeTab: string, scope = "teacher:1:classA") {
  return (
    <StrictMode>
      <TabPanels activeTab={activeTab} scope={scope} panels={PANELS} />
    </StrictMode>
  );
}

function press(name: string) {
  fireEvent.click(screen.getByRole("button", { name: new RegExp(name) }));
}

/** The panels in the page: id and whether it is hidden. */
function present() {
  return [...document.querySelectorAll<HTMLElement>("[data-tab-panel]")].map(
    (el) => [el.dataset.tabPanel, el.hidden],
  );
}

describe("TabPanels", () => {
  it("creates a panel on first visit and keeps it, state and all, while hidden", () => {
    const { rerender } = render(show("overview"));
    expect(present()).toEqual([["overview", false]]);
    press("overview");
    press("overview");

    rerender(show("scores"));
    expect(present()).toEqual([
      ["overview", true],
      ["scores", false],
    ]);
    // Hidden panels are out of the accessibility tree.
    expect(screen.queryByRole("button", { name: /overview/ })).toBeNull();

    rerender(show("overview"));
    expect(screen.getByRole("button", { name: /overview/ })).toHaveTextContent(
      "overview 2",
    );
    expect(present()).toEqual([
      ["overview", false],
      ["scores", true],
    ]);
  });

  it("destroys an unload-on-exit panel when its tab is left", () => {
    const { rerender } = render(show("chat"));
    press("chat");
    expect(screen.getByRole("button")).toHaveTextContent("chat 1");

    rerender(show("overview"));
    expect(present()).toEqual([["overview", false]]);

    rerender(show("chat"));
    expect(screen.getByRole("button", { name: /chat/ })).toHaveTextContent(
      "chat 0",
    );
  });

  it("starts over when the scope changes", () => {
    const { rerender } = render(show("overview"));
    press("overview");
    rerender(show("scores"));
    press("scores");

    rerender(show("scores", "teacher:1:classB"));
    // Only the active tab exists, created afresh for the new scope.
    expect(present()).toEqual([["scores", false]]);
    expect(screen.getByRole("button")).toHaveTextContent("scores 0");

    rerender(show("overview", "teacher:1:classB"));
    expect(screen.getByRole("button", { name: /overview/ })).toHaveTextContent(
      "overview 0",
    );
  });
});
