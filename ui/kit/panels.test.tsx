import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { ErrorPanel } from "./ErrorPanel";
import { MessageBanner } from "./MessageBanner";
import { OfflinePanel } from "./OfflinePanel";

describe("OfflinePanel", () => {
  it("offers the download online and waits, disabled, offline", () => {
    const onRetry = vi.fn();
    const { rerender } = render(<OfflinePanel online onRetry={onRetry} />);
    expect(
      screen.getByRole("heading", {
        name: "Not Downloaded for Offline Use Yet",
      }),
    ).toBeInTheDocument();
    expect(
      screen.getByText(
        "Connect briefly once to sync this section to your device database. After the first sync, it will open instantaneously even without internet.",
      ),
    ).toBeInTheDocument();
    fireEvent.click(
      screen.getByRole("button", { name: "Download Section Now" }),
    );
    expect(onRetry).toHaveBeenCalledTimes(1);

    rerender(
      <OfflinePanel
        online={false}
        onRetry={onRetry}
        title="Lesson notes not saved yet"
        text="Open them once online."
      />,
    );
    const waiting = screen.getByRole("button", {
      name: "Waiting for Internet...",
    });
    expect(waiting).toBeDisabled();
    fireEvent.click(waiting);
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(
      screen.getByRole("heading", { name: "Lesson notes not saved yet" }),
    ).toBeInTheDocument();
    expect(screen.getByText("Open them once online.")).toBeInTheDocument();
  });
});

describe("ErrorPanel and MessageBanner", () => {
  it("offers Switch Account only when a handler is given", () => {
    const onRetry = vi.fn();
    const onSwitchAccount = vi.fn();
    const { rerender } = render(
      <ErrorPanel message="Campus not found" onRetry={onRetry} />,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("Campus not found");
    expect(screen.queryByRole("button", { name: "Switch Account" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(onRetry).toHaveBeenCalledTimes(1);

    rerender(
      <ErrorPanel
        message="Campus not found"
        onRetry={onRetry}
        onSwitchAccount={onSwitchAccount}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Switch Account" }));
    expect(onSwitchAccount).toHaveBeenCalledTimes(1);
  });

  it("shows the banner message with a Dismiss button", () => {
    const onDismiss = vi.fn();
    render(
      <MessageBanner
        message="Your account was suspended."
        onDismiss={onDismiss}
      />,
    );
    expect(screen.getByTestId("account-banner")).toHaveAttribute(
      "role",
      "alert",
    );
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Your account was suspended.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});
