import { startDemoPortal, type DemoPortal } from "../../data/testing/devportal";
import { openSignIn, signInWithForm } from "./accountFlows";
import { expect, test } from "./fixtures";
import { screenshots } from "./screenshots";

// The notification centre in a plain browser against the demo portal: what
// the school posts reaches the parent's list, reading it reaches the portal,
// and the panel in both themes.

interface ListedNotification {
  id: string;
  title: string;
  isRead: boolean;
}

async function listOf(
  portal: DemoPortal,
  token: string,
): Promise<ListedNotification[]> {
  const response = await fetch(`${portal.baseUrl}/api/portal/notifications`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  const reply = (await response.json()) as {
    notifications: ListedNotification[];
  };
  return reply.notifications;
}

test.describe("the notification centre in web mode", () => {
  let portal: DemoPortal;

  test.beforeAll(async () => {
    portal = await startDemoPortal();
  });
  test.afterAll(async () => {
    await portal.stop();
  });

  test("a parent reads what the school posted, and the portal learns it", async ({
    page,
    problems,
  }, info) => {
    for (const notice of [
      {
        title: "Inter-house sports on Friday",
        body: "Children should come in house colours. Gates open at 7:30.",
        source: "SCHOOL_ANNOUNCEMENT",
        senderName: "Head of Primary",
      },
      {
        title: "Second term fees",
        body: "The second term invoice is now available.",
        source: "FINANCE_ALERT",
        routeTab: "bills",
      },
      {
        title: "Circular: new resumption time",
        body: "From next week classes start at 8:00.",
        source: "DIRECTOR_CIRCULAR",
        category: "Policy",
        senderName: "Group Director",
        attachment: { fileName: "resumption.pdf", mimeType: "application/pdf" },
      },
    ]) {
      await portal.control("POST", "/__control/notifications", {
        subdomain: "brookfield",
        audience: ["PARENT"],
        ...notice,
      });
    }

    await openSignIn(page, portal, "brookfield");
    await signInWithForm(page, "chinedu.okonkwo@example.com", "Parent@2026");
    const frame = page.getByTestId("workspace");
    await expect(frame).toHaveAttribute("data-role", "PARENT");
    await frame
      .getByRole("button", { name: "Announcements & Notifications" })
      .click();
    const centre = page.getByTestId("notification-centre");
    await expect(
      centre.getByRole("heading", {
        name: "Notification Center & Live Alerts",
      }),
    ).toBeVisible();
    const sports = centre.getByRole("listitem", {
      name: "Inter-house sports on Friday",
    });
    await expect(sports).toBeVisible();
    await expect(
      centre.getByText(/unread notifications? • System push active/),
    ).toBeVisible();
    // The bell follows the centre's count.
    const unread = await centre
      .getByTestId("notification-item")
      .filter({ has: page.getByRole("button", { name: "Mark Read" }) })
      .count();
    await expect(
      frame.getByRole("button", { name: "Announcements & Notifications" }),
    ).toContainText(String(unread));
    await screenshots(page, info, "notification-centre");

    // Reading one reaches the portal through the sync engine.
    await sports.getByRole("button", { name: "Mark Read" }).click();
    await expect(sports.getByRole("button", { name: "Mark Read" })).toHaveCount(
      0,
    );
    const token = await portal.signIn(
      "brookfield",
      "chinedu.okonkwo@example.com",
      "Parent@2026",
    );
    await expect
      .poll(
        async () =>
          (await listOf(portal, token)).find(
            (n) => n.title === "Inter-house sports on Friday",
          )?.isRead,
      )
      .toBe(true);

    await centre.getByRole("button", { name: "Mark All Read" }).click();
    await expect(
      centre.getByText("All caught up • System push active"),
    ).toBeVisible();
    await expect
      .poll(async () => (await listOf(portal, token)).every((n) => n.isRead))
      .toBe(true);

    await centre.getByRole("tab", { name: /^Alerts/ }).click();
    await expect(centre.getByTestId("notification-item")).toHaveCount(1);
    await centre
      .getByPlaceholder("Search notifications, approvals, circulars...")
      .fill("no such words");
    await expect(
      centre.getByText("No notifications found in this view."),
    ).toBeVisible();
    await screenshots(page, info, "notification-centre-empty");
    expect(problems.pageErrors).toEqual([]);
  });
});
