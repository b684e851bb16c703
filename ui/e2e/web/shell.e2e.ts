import { startDemoPortal, type DemoPortal } from "../../data/testing/devportal";
import { openApp, openSignIn, signInWithForm } from "./accountFlows";
import { expect, test } from "./fixtures";
import { screenshots } from "./screenshots";

// The application as a newcomer meets it in a plain browser: the welcome
// guide, connecting a school, registering, the workspace frame of every role,
// themes, and the frame with the portal gone.

interface MailItem {
  kind: string;
  to: string;
  secret: string;
}

async function lastMail(portal: DemoPortal, to: string): Promise<MailItem> {
  const reply = (await portal.control("GET", "/__control/mailbox")) as {
    messages?: MailItem[];
  };
  const found = (reply.messages ?? []).filter(
    (m) => m.to.toLowerCase() === to.toLowerCase(),
  );
  const last = found.at(-1);
  if (last === undefined) throw new Error(`no mail to ${to}`);
  return last;
}

test.describe("the application shell in web mode", () => {
  let portal: DemoPortal;

  test.beforeAll(async () => {
    portal = await startDemoPortal();
  });
  test.afterAll(async () => {
    await portal.stop();
  });

  test("a fresh device walks the guide, connects by portal code and keeps the theme", async ({
    page,
    problems,
  }, info) => {
    await openApp(page, portal);
    await expect(page.getByText("Guide 1 of 3")).toBeVisible();
    await expect(
      page.getByRole("heading", { name: "Welcome to Varnel Korvane" }),
    ).toBeVisible();
    await screenshots(page, info, "welcome");

    await page.getByRole("button", { name: "Skip" }).click();
    await expect(
      page.getByText("Who are you setting up this device for?"),
    ).toBeVisible();
    await page
      .getByRole("button", { name: /Teacher, Class Teacher or Student/ })
      .click();
    await expect(page.getByText("Connect School")).toBeVisible();

    // A whole address copied from the browser connects as its bare code.
    await page
      .getByRole("textbox")
      .first()
      .fill("https://www.Brookfield.varnelportal.com:443/login?next=1");
    await page
      .getByRole("button", { name: "Connect & Continue to Sign In" })
      .click();
    await expect(
      page.getByRole("heading", { name: /^Welcome to Brookfield/ }),
    ).toBeVisible();
    await screenshots(page, info, "sign-in");

    // The theme chosen on the sign-in screen survives a reload.
    await page
      .getByRole("group", { name: "Theme mode selector" })
      .or(page.getByRole("radiogroup", { name: "Theme mode selector" }))
      .getByText("Neon Dark")
      .click();
    await expect(page.locator("html")).toHaveAttribute(
      "data-theme",
      "neon-dark",
    );
    await page.reload();
    await expect(
      page.getByRole("heading", { name: /^Welcome to Brookfield/ }),
    ).toBeVisible();
    await expect(page.locator("html")).toHaveAttribute(
      "data-theme",
      "neon-dark",
    );
    // The guide was finished: the next visit starts at the connect step.
    expect(
      await page.evaluate(() =>
        localStorage.getItem("korvane_guide_completed_v1"),
      ),
    ).toBe("true");
    expect(problems.pageErrors).toEqual([]);
  });

  test("every role signs in to its own frame and navigation", async ({
    page,
    problems,
  }, info) => {
    await openSignIn(page, portal, "brookfield");
    const accounts = [
      {
        identifier: "director@brookfield.example",
        password: "Director@2026",
        role: "DIRECTOR",
        campus: "School Director",
        nav: ["Executive Overview", "Campus Personnel", "Campus Analytics"],
      },
      {
        identifier: "admin.primary@brookfield.example",
        password: "Admin@2026",
        role: "ADMIN",
        campus: "Primary Campus",
        nav: ["Dashboard", "School Personnel", "Grades & Reports"],
      },
      {
        identifier: "ngozi.okafor@brookfield.example",
        password: "Teacher@2026",
        role: "TEACHER",
        nav: ["Dashboard", "Class Room", "Subject Teaching"],
      },
      {
        identifier: "BFP/2021/014",
        password: "Student@2026",
        role: "STUDENT",
        nav: ["Dashboard", "Academic Hub"],
      },
      {
        identifier: "chinedu.okonkwo@example.com",
        password: "Parent@2026",
        role: "PARENT",
        nav: ["Dashboard", "Child Progress", "Privacy & Consents"],
      },
    ];
    for (const account of accounts) {
      await signInWithForm(
        page,
        account.identifier,
        account.password,
        account.campus === undefined ? {} : { campus: account.campus },
      );
      const frame = page.getByTestId("workspace");
      await expect(frame).toHaveAttribute("data-role", account.role);
      const nav = frame.getByRole("navigation", {
        name: "Workspace navigation",
      });
      for (const label of account.nav) {
        await expect(nav.getByText(label, { exact: true })).toBeVisible();
      }
      // The overview shows the bootstrap once it arrived.
      await expect(
        frame.getByRole("heading", { name: /^Welcome, / }),
      ).toBeVisible();
      await screenshots(page, info, `frame-${account.role.toLowerCase()}`);

      // The header's toggle switches the theme for the whole page.
      await frame.getByRole("button", { name: /^(Light|Dark)$/ }).click();
      await expect(page.locator("html")).toHaveAttribute(
        "data-theme",
        "neon-dark",
      );
      await frame.getByRole("button", { name: /^(Light|Dark)$/ }).click();
      await expect(page.locator("html")).toHaveAttribute("data-theme", "light");

      await frame.getByRole("button", { name: "Log out" }).click();
      await expect(
        page.getByRole("heading", { name: /^Welcome to/ }),
      ).toBeVisible();
    }
    expect(problems.pageErrors).toEqual([]);
  });

  test("a school owner registers a new portal and lands on its sign-in screen", async ({
    page,
    problems,
  }) => {
    await openApp(page, portal);
    await page.getByRole("button", { name: "Skip" }).click();
    await page
      .getByRole("button", { name: /School Owner \(Admin \/ Director\)/ })
      .click();
    await page
      .getByRole("button", { name: /New User — Register School/ })
      .click();

    await page.getByLabel("Official School Name").fill("Riverside College");
    await page
      .getByLabel("Official School Email")
      .fill("office@riverside.example");
    await page.getByLabel("Portal Subdomain Code").fill("Riverside");
    await page.getByLabel("Administrator Full Name").fill("Amaka Eze");
    await page
      .getByLabel("Login Email Address")
      .fill("Amaka@Riverside.example");
    await page.getByLabel("Account Password").fill("Riverside@2026");
    await page
      .getByRole("button", { name: "Send 6-Digit Code to School Email" })
      .click();
    await expect(
      page.getByText(
        "6-digit confirmation code sent to office@riverside.example (expires in 10 minutes).",
      ),
    ).toBeVisible();

    const mail = await lastMail(portal, "office@riverside.example");
    // Typed with blanks and a dash, as people copy codes.
    const spaced = `${mail.secret.slice(0, 3)} - ${mail.secret.slice(3)}`;
    await page.getByRole("textbox").first().fill(spaced);
    await page
      .getByRole("button", { name: "Confirm Code & Get Dedicated Domain" })
      .click();
    await expect(page.getByText("Riverside College Is Ready!")).toBeVisible();
    await page
      .getByRole("button", { name: "Continue in App (Go to Login)" })
      .click();

    await expect(
      page.getByRole("heading", { name: /^Welcome to Riverside College/ }),
    ).toBeVisible();
    await expect(page.getByLabel("Email or Admission Number")).toHaveValue(
      "amaka@riverside.example",
    );
    await page.getByLabel("Password", { exact: true }).fill("Riverside@2026");
    await page.getByRole("button", { name: "Sign In" }).click();
    await expect(page.getByTestId("workspace")).toHaveAttribute(
      "data-role",
      "ADMIN",
    );
    expect(problems.pageErrors).toEqual([]);
  });

  test("a parent registers with a verified ward and signs in as a parent", async ({
    page,
    problems,
  }) => {
    await openSignIn(page, portal, "brookfield");
    await page.getByRole("button", { name: /New Parent\? Link child/ }).click();
    await page.getByLabel("Student Admission ID").fill("bfp/2021/022");
    await page.getByRole("button", { name: "Verify & Add Ward" }).click();
    await expect(
      page.getByText(/^Confirmed .* — ready to link\.$/),
    ).toBeVisible();
    await expect(
      page.getByText("Linking 1 confirmed ward to this account."),
    ).toBeVisible();

    await page.getByLabel("Parent / Guardian Full Name").fill("Ada Nwosu");
    await page.getByLabel("Email Address").fill("Ada.Nwosu@example.com");
    await page.getByLabel("Account Password").fill("Parent@2026");
    await page.getByRole("button", { name: "Register & Link 1 Ward" }).click();

    await expect(
      page.getByRole("heading", { name: /^Welcome to Brookfield/ }),
    ).toBeVisible();
    await expect(page.getByLabel("Email or Admission Number")).toHaveValue(
      "ada.nwosu@example.com",
    );
    await page.getByLabel("Password", { exact: true }).fill("Parent@2026");
    await page.getByRole("button", { name: "Sign In" }).click();
    await expect(page.getByTestId("workspace")).toHaveAttribute(
      "data-role",
      "PARENT",
    );
    expect(problems.pageErrors).toEqual([]);
  });
});

test.describe("the frame with the portal gone", () => {
  test("shows the offline panel and counts the changes kept on the device", async ({
    page,
    context,
    problems,
  }) => {
    const own = await startDemoPortal();
    try {
      // The teacher's bootstrap never arrives, so it is never cached.
      await own.control("POST", "/__control/faults", {
        pathPrefix: "/api/portal/teacher/bootstrap",
        errorRate: 1,
        errorStatus: 503,
      });
      await openSignIn(page, own, "brookfield");
      await signInWithForm(
        page,
        "samuel.eze@brookfield.example",
        "Teacher@2026",
      );
      const frame = page.getByTestId("workspace");
      await expect(frame).toHaveAttribute("data-role", "TEACHER");
      await expect(frame.getByRole("button", { name: "Retry" })).toBeVisible();
      await expect(frame.getByTestId("sync-pill")).toContainText("Synced");

      await own.stop();
      await context.setOffline(true);
      await expect(
        frame.getByText("Not Downloaded for Offline Use Yet"),
      ).toBeVisible();
      await expect(
        frame.getByRole("button", { name: "Waiting for Internet..." }),
      ).toBeDisabled();
      await expect(frame.getByTestId("sync-pill")).toHaveText(
        /^\s*Offline\s*$/,
      );

      // A name changed offline waits in the queue, and the pill counts it.
      await frame
        .getByRole("button", { name: "My Profile & Password", exact: true })
        .click();
      await expect(
        frame.getByRole("heading", { name: "My Profile & Password" }),
      ).toBeVisible();
      await frame.getByLabel("Full Name").fill("Samuel Eze-Obi");
      await frame.getByRole("button", { name: "Save Profile Changes" }).click();
      await expect(
        frame.getByText(
          "Profile changes saved offline and queued for automatic sync.",
        ),
      ).toBeVisible();
      await expect(frame.getByTestId("sync-pill")).toContainText("Offline (1)");
      expect(problems.pageErrors).toEqual([]);
    } finally {
      await own.stop();
    }
  });
});
