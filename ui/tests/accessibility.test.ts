// The settings and onboarding views as Chromium's accessibility tree has them (read over the
// DevTools protocol, the tree that screen readers get), and the keyboard focus through changes
// that disable the controls for a while. The program's own WebKit is read the same way by
// tests/windows/page_accessibility_test.cpp.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { frames, useStand } from "./harness";
import { NEEDS_ACCESS, snapshot, type OpenOptions } from "./stand";

const open = useStand();

interface AxNode {
  role: string;
  name: string;
  children: AxNode[];
}

// The tree without the nodes that Chromium keeps for itself (ignored ones hand their children up).
async function axTree(page: Page): Promise<AxNode> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
      nodes: Array<{
        nodeId: string;
        ignored: boolean;
        role?: { value: string };
        name?: { value: string };
        childIds?: string[];
      }>;
    };
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const build = (id: string): AxNode[] => {
      const n = byId.get(id);
      if (!n) return [];
      const children = (n.childIds ?? []).flatMap(build);
      if (n.ignored) return children;
      return [{ role: n.role?.value ?? "", name: n.name?.value ?? "", children }];
    };
    return build(nodes[0].nodeId)[0];
  } finally {
    await cdp.detach();
  }
}

function all(node: AxNode): AxNode[] {
  return [node, ...node.children.flatMap(all)];
}

// The name of every node of `role`, in document order.
async function names(page: Page, role: string) {
  return all(await axTree(page))
    .filter((n) => n.role === role)
    .map((n) => n.name);
}

// What is said for every node of `role`: the text below it, in document order.
async function said(page: Page, role: string) {
  return all(await axTree(page))
    .filter((n) => n.role === role)
    .map((n) => all(n).filter((c) => c.role === "StaticText").map((c) => c.name).join(""));
}

async function view(label: string, options: Partial<OpenOptions> = {}) {
  const v = await open({ label, ...options });
  await v.page.waitForSelector(".window-footer");
  return v;
}

const focused = (page: Page) => page.evaluate(() => document.activeElement?.id ?? "");

describe("the tree", () => {
  it.each(["light", "dark"] as const)("names every field by its label alone (%s scheme)", async (colorScheme) => {
    const v = await view("settings", { colorScheme });
    await v.page.locator("#email").fill("trial@example.com");
    await v.page.locator("#password").fill("trial-password");
    await v.page.locator("summary").click();
    expect(await names(v.page, "textbox")).toEqual(["Email", "Password", "Server"]);
    expect(await names(v.page, "combobox")).toEqual(["Push-to-talk key", "Language you speak"]);
    expect(await names(v.page, "switch")).toEqual(["Start Tirva when you log in"]);

    const o = await view("onboarding", { colorScheme });
    await o.page.locator("#email").fill("trial@example.com");
    expect(await names(o.page, "textbox")).toEqual(["Email", "Password"]);
  });

  it("lists the two access rows and reads the footers and form errors", async () => {
    const o = await view("onboarding", {
      state: snapshot({ permissions: { keyboards: 1, can_type: false, ready: false } }),
    });
    const lists = all(await axTree(o.page)).filter((n) => n.role === "list");
    expect(lists.map((l) => l.children.map((c) => [c.role, all(c).map((n) => n.name).join("")]))).toEqual([
      [
        ["listitem", expect.stringContaining("Reading the Right Ctrl key (1 keyboard): ready")],
        ["listitem", expect.stringContaining("Type into other apps: not ready yet")],
      ],
    ]);
    expect(await said(o.page, "paragraph")).toContain("Step 1 of 3");
    // Each row is named as one sentence: the title and, right after it, how it stands.
    await o.setState(snapshot({ permissions: { keyboards: 0, can_type: true, ready: false } }));
    await o.emit("state-changed");
    await expect
      .poll(() => names(o.page, "listitem"))
      .toEqual(["Read the Right Ctrl key: not ready yet", "Type into other apps: ready"]);

    const v = await view("settings");
    expect(await said(v.page, "paragraph")).toContain("Version 0.1.0");
    await v.queue("sign_in", { error: "Unable to log in with provided credentials." });
    await v.page.getByRole("button", { name: "Sign in" }).click();
    const alert = () => said(v.page, "alert");
    await expect.poll(alert).toEqual(["Enter your email and password."]);
    await v.page.locator("#email").fill("trial@example.com");
    await v.page.locator("#password").fill("wrong");
    await v.page.locator("#password").press("Enter");
    await expect.poll(alert).toEqual(["Unable to log in with provided credentials."]);
  });
});

describe("the keyboard focus", () => {
  it.each([
    ["hotkey", "save_settings"],
    ["language", "save_settings"],
    ["start-at-login", "set_start_at_login"],
  ])("comes back to #%s once its change has answered", async (id, command) => {
    const v = await view("settings");
    const page = v.page;
    const control = page.locator(`#${id}`);
    const key = id === "start-at-login" ? "Space" : "ArrowDown";
    await control.focus();

    // The control waits while the change runs, and has the focus again once it answered.
    await v.queue(command, { hold: true });
    await page.keyboard.press(key);
    await expect.poll(() => control.isDisabled()).toBe(true);
    await v.release(command);
    await expect.poll(() => control.isDisabled()).toBe(false);
    await expect.poll(() => focused(page)).toBe(id);

    // So the next key changes it again; a failed change gives the focus back too.
    await v.queue(command, { error: "Could not save the settings." });
    await page.keyboard.press(key);
    await expect.poll(() => page.locator(".footer-message").innerText()).toBe("Could not save the settings.");
    await expect.poll(() => focused(page)).toBe(id);
    expect(await v.calls(command)).toHaveLength(2);
  });

  it("goes on to the controls that replace the sign-in form and the sign-out button", async () => {
    const v = await view("settings");
    const page = v.page;
    await page.locator("#email").fill("ada@example.com");
    await page.locator("#password").fill("pw");
    await page.locator("#password").press("Enter");
    await expect.poll(() => page.locator(".account-email").count()).toBe(1);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Sign out");

    // A failed sign-out leaves the focus on its button. After a sign-out the form that appears
    // takes no focus of its own: the section holds it, and the next Tab reaches the first field.
    await v.queue("sign_out", { error: "Could not sign out." });
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".section .form-error").count()).toBe(1);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Sign out");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator("#email").count()).toBe(1);
    const holder = () => page.evaluate(() => document.activeElement?.getAttribute("aria-labelledby"));
    await expect.poll(holder).toBe("account-heading");
    await frames(v);
    expect(await holder()).toBe("account-heading");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("email");

    // A sign-in from elsewhere, while the focus is outside the section, moves no focus.
    await page.locator("#hotkey").focus();
    await v.setState(snapshot({ email: "ada@example.com" }));
    await v.emit("state-changed");
    await expect.poll(() => page.locator(".account-email").count()).toBe(1);
    expect(await focused(page)).toBe("hotkey");
  });

  it("comes back to the server field after a save from its button", async () => {
    const v = await view("settings", { state: snapshot({ email: "ada@example.com" }) });
    const page = v.page;
    await page.locator("summary").click();
    await page.locator("#backend-url").fill("http://127.0.0.1:8000");
    await page.getByRole("button", { name: "Save" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => v.calls("save_settings").then((c) => c.length)).toBe(1);
    // The button stays disabled, for the field shows the stored server again.
    await expect.poll(() => focused(page)).toBe("backend-url");
  });
});

// Whether all of `selector` shows between the top and the bottom of the scrolled window body.
const inBody = (page: Page, selector: string) =>
  page.locator(selector).evaluate((element) => {
    const body = document.querySelector(".window-body")!;
    const top = body.getBoundingClientRect().top + body.clientTop;
    const box = element.getBoundingClientRect();
    return box.height > 0 && box.top >= top && box.bottom <= top + body.clientHeight;
  });

describe("what has the focus, or a new alert", () => {
  it.each(["light", "dark"] as const)(
    "keeps the server field in view when its save signs out and the sign-in form appears (%s scheme)",
    async (colorScheme) => {
      const v = await view("settings", { colorScheme, state: snapshot({ email: "ada@example.com" }) });
      const page = v.page;
      await page.locator("summary").click();
      await page.locator("#backend-url").fill("http://127.0.0.1:8000");
      expect(await inBody(page, "#backend-url")).toBe(true);
      await page.locator("#backend-url").press("Enter");
      await expect.poll(() => page.locator("#email").count()).toBe(1);
      await frames(v);
      expect(await focused(page)).toBe("backend-url");
      expect(await inBody(page, "#backend-url")).toBe(true);
      await v.shot(`settings-server-saved-${colorScheme}`);

      // A field the user scrolled away from stays where the user left it through a re-read.
      await page.locator(".window-body").evaluate((body) => body.scrollTo(0, 0));
      await v.setState(snapshot({ settings: { hotkey: "KEY_F9" } }));
      await v.emit("state-changed");
      await expect.poll(() => page.locator(".key").first().innerText()).toBe("F9");
      await frames(v);
      expect(await page.locator(".window-body").evaluate((body) => body.scrollTop)).toBe(0);
      expect(await focused(page)).toBe("backend-url");
    },
  );

  it("scrolls a failure to finish into view at the end of a full access step", async () => {
    const v = await view("onboarding", {
      state: NEEDS_ACCESS,
    });
    const page = v.page;
    // The step sets its disclosure once it is shown; opened after that, it stays open.
    await frames(v);
    await page.locator("summary").click();
    expect(await page.locator("details.disclosure").getAttribute("open")).toBe("");
    const message = "Could not save settings: the disk is full.";
    await v.queue("finish_onboarding", { error: message });
    await page.locator(".window-footer button").click();
    await expect.poll(() => said(page, "alert")).toEqual([message]);
    await frames(v);
    expect(await inBody(page, ".window-body > .form-error")).toBe(true);
    await v.shot("onboarding-finish-error");
  });
});
