// The onboarding view in a real Chromium, against the stand-in shell.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { frames, useStand } from "./harness";
import { NEEDS_ACCESS, snapshot, type OpenOptions, type View } from "./stand";

const open = useStand();

async function onboarding(options: Partial<OpenOptions> = {}) {
  const view = await open({ label: "onboarding", ...options });
  await view.page.waitForSelector(".window-footer");
  return view;
}

const footer = async (page: Page) => ({
  count: await page.locator(".step-count").innerText(),
  button: await page.locator(".window-footer button").innerText(),
  primary: await page.locator(".window-footer button").evaluate((b) => b.classList.contains("primary")),
});


// A new status, as the program announces it: the snapshot changes, then "status" is emitted.
async function status(view: View, state: StateLike) {
  await view.page.evaluate((s) => void ((window as any).__stand.state.status = s), state);
  await view.emit("status", state);
}
type StateLike = { state: "idle" | "listening" | "transcribing" | "error"; message?: string };

describe("onboarding view", () => {
  it.each(["light", "dark"] as const)("asks for access first (%s scheme)", async (colorScheme) => {
    const v = await onboarding({ colorScheme, state: NEEDS_ACCESS });
    const page = v.page;
    expect(await page.locator("#access-heading").innerText()).toBe("Welcome to Tirva");
    expect(await page.locator(".access .lead").first().textContent()).toBe(
      "Hold Right Ctrl and talk. Let go, and Tirva types what you said into the app you're using. " +
        "It needs your permission first, and your computer will ask for your password once.",
    );
    const rows = await page
      .locator(".access-row")
      .evaluateAll((rows) => rows.map((r) => [r.hasAttribute("data-ok"), r.querySelector(".access-title")!.textContent]));
    expect(rows).toEqual([
      [true, "Reading the Right Ctrl key (1 keyboard): ready"],
      [false, "Type into other apps: not ready yet"],
    ]);
    expect(await footer(page)).toEqual({ count: "Step 1 of 3", button: "Skip for now", primary: false });
    expect(await page.getByRole("button", { name: "Grant access" }).isEnabled()).toBe(true);
    expect(await page.locator("details.disclosure").getAttribute("open")).toBeNull();
    expect(await page.locator(".access .form-error").isHidden()).toBe(true);
    expect(await page.locator(".lockup").evaluate((e) => getComputedStyle(e).backgroundImage)).toContain(
      colorScheme === "dark" ? "on-dark" : "on-light",
    );
    await v.shot(`onboarding-access-${colorScheme}`);
  });

  it("counts the access step after access came, and welcomes a user who needed none", async () => {
    const v = await onboarding({ state: NEEDS_ACCESS });
    await v.setState(snapshot());
    await v.emit("state-changed");
    await expect.poll(() => v.page.locator("h1").innerText()).toBe("Sign in to start");
    expect(await v.page.locator(".sign-in-step .lead").count()).toBe(0);
    expect(await footer(v.page)).toEqual({ count: "Step 2 of 3", button: "Sign in later", primary: false });
    await v.page.locator("#email").fill("ada@example.com");
    await v.page.locator("#password").fill("pw");
    await v.page.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect.poll(() => v.page.locator("#try-heading").count()).toBe(1);
    expect(await footer(v.page)).toEqual({ count: "Step 3 of 3", button: "Try it later", primary: false });

    const fresh = await onboarding();
    expect(await fresh.page.locator("h1").innerText()).toBe("Welcome to Tirva");
    expect(await fresh.page.locator(".sign-in-step .lead").textContent()).toBe(
      "Hold Right Ctrl and talk. Let go, and Tirva types what you said into the app you're using.",
    );
    expect(await footer(fresh.page)).toEqual({ count: "Step 1 of 2", button: "Sign in later", primary: false });
    expect(await fresh.page.evaluate(() => document.activeElement?.id)).toBe("email");
    await fresh.shot("onboarding-sign-in-light");
  });

  it("re-reads every 3000 ms while access is missing, and stops once it is there", async () => {
    const v = await onboarding({ clock: true, state: NEEDS_ACCESS });
    const reads = () => v.calls("get_state").then((c) => c.length);
    const before = await reads();
    await v.page.clock.runFor(2900);
    expect(await reads()).toBe(before);
    await v.page.clock.runFor(200);
    await expect.poll(reads).toBe(before + 1);
    await v.page.clock.runFor(3000);
    await expect.poll(reads).toBe(before + 2);
    await v.setState(snapshot());
    await v.page.clock.runFor(3000);
    await expect.poll(() => v.page.locator("h1").innerText()).toBe("Sign in to start");
    const after = await reads();
    await v.page.clock.runFor(10_000);
    expect(await reads()).toBe(after);
  });

  it("grants access: waits for the password, then explains a login that has not caught up", async () => {
    const v = await onboarding({ state: NEEDS_ACCESS });
    const page = v.page;
    const message = page.locator(".access .form-error");
    await v.queue("run_permission_setup", { error: "The administrator password dialog was cancelled." });
    await page.getByRole("button", { name: "Grant access" }).click();
    await expect.poll(() => message.innerText()).toBe("The administrator password dialog was cancelled.");

    await v.queue("run_permission_setup", { hold: true });
    await page.getByRole("button", { name: "Grant access" }).click();
    const waiting = page.getByRole("button", { name: "Waiting for your password…" });
    await expect.poll(() => waiting.isDisabled()).toBe(true);
    expect(await message.isHidden()).toBe(true);
    // The program holds the grant from here on, so a re-read while access is missing (every
    // 3000 ms) agrees with the answer.
    await v.setState(snapshot({ permissions: { ...NEEDS_ACCESS.permissions, can_type: true, ready: false } }));
    await v.release("run_permission_setup");
    await expect.poll(() => message.innerText()).toBe(
      "Access was granted, but this login hasn't picked it up yet. Log out and back in.",
    );
    expect(await page.locator("#access-heading").count()).toBe(1);
    expect(await page.locator(".access-row[data-ok]").count()).toBe(2);
    await v.shot("onboarding-access-granted");
  });

  it("offers the terminal command when the setup cannot run from here, and the package otherwise", async () => {
    const command = "sudo /usr/share/tirva/linux/setup-input.sh 'ada'";
    const v = await onboarding({
      clock: true,
      state: snapshot({ permissions: { ready: false, can_type: false, can_run_setup: false, setup_command: command } }),
    });
    const page = v.page;
    expect(await page.getByRole("button", { name: "Grant access" }).count()).toBe(0);
    expect(await page.locator("details.disclosure").getAttribute("open")).toBe("");
    expect(await page.locator("#setup-command").inputValue()).toBe(command);
    expect(await page.locator(".setup-command label").innerText()).toBe("Or run this in a terminal:");
    await page.getByRole("button", { name: "Copy" }).click();
    await expect.poll(() => page.locator(".setup-command button").innerText()).toBe("Copied");
    await v.shot("onboarding-setup-command");
    await page.clock.runFor(2100);
    await expect.poll(() => page.locator(".setup-command button").innerText()).toBe("Copy");

    // The disclosure closes when the setup becomes possible from here. (Effects run after a
    // frame, and this page's frames wait for its clock.)
    await v.setState(snapshot({ permissions: { ready: false, can_type: false, can_run_setup: true, setup_command: command } }));
    await v.emit("state-changed");
    await expect
      .poll(async () => {
        await page.clock.runFor(100);
        return page.locator("details.disclosure").getAttribute("open");
      })
      .toBeNull();

    await v.setState(snapshot({ permissions: { ready: false, can_type: false, can_run_setup: false, setup_command: null } }));
    await v.emit("state-changed");
    await expect.poll(() => page.locator(".access .lead").nth(1).textContent()).toBe(
      "Install Tirva from the .deb or .rpm package to set this up.",
    );
    expect(await page.locator("details.disclosure").count()).toBe(0);
  });

  it("never shows the access step on an unsupported system", async () => {
    const v = await onboarding({ state: snapshot({ permissions: { supported: false, ready: false, keyboards: 0 } }) });
    expect(await v.page.locator("h1").innerText()).toBe("Welcome to Tirva");
    expect(await v.page.locator("#access-heading").count()).toBe(0);
    expect(await footer(v.page)).toEqual({ count: "Step 1 of 2", button: "Sign in later", primary: false });
    expect(await v.page.locator(".window-body > .lead").innerText()).toBe("Push-to-talk isn't available on this system yet.");
  });

  it("finishes from any step; a failure is shown and the button works again", async () => {
    const v = await onboarding();
    const button = v.page.locator(".window-footer button");
    await v.queue("finish_onboarding", { error: "Could not save the settings." });
    await button.click();
    await expect.poll(() => v.page.locator(".window-body > .form-error").innerText()).toBe("Could not save the settings.");
    expect(await button.isEnabled()).toBe(true);
    await button.click();
    await expect.poll(() => v.calls("finish_onboarding").then((c) => c.length)).toBe(2);
    await frames(v);
    expect(await button.isDisabled()).toBe(true);
  });

  describe("try-it step", () => {
    const SIGNED_IN = snapshot({ email: "ada@example.com" });
    const line = (v: View) => v.page.locator(".try-status").innerText();

    it.each(["light", "dark"] as const)("counts a dictation that typed text as success (%s scheme)", async (colorScheme) => {
      const v = await onboarding({ colorScheme, state: SIGNED_IN });
      const page = v.page;
      expect(await footer(page)).toEqual({ count: "Step 2 of 2", button: "Try it later", primary: false });
      expect(await page.locator(".try-box").getAttribute("placeholder")).toBe("Your words land here.");
      expect(await page.getByRole("textbox", { name: "Your words land here" }).count()).toBe(1);
      expect(await page.evaluate(() => document.activeElement?.className)).toBe("try-box");
      expect(await page.locator(".try .lead").textContent()).toBe("Hold Right Ctrl, say a sentence, and let go.");
      const shown = await page
        .locator(".try-bird svg")
        .evaluateAll((svgs) => svgs.filter((s) => getComputedStyle(s).display !== "none").map((s) => s.getAttribute("class")));
      expect(shown).toEqual([colorScheme === "dark" ? "on-dark" : "on-light"]);
      expect(await line(v)).toBe("");

      await status(v, { state: "listening" });
      await expect.poll(() => line(v)).toBe("Listening…");
      await v.emit("voice-level", 0.7);
      await expect.poll(() => page.locator(".try-bird").getAttribute("style")).toContain("--open");
      await status(v, { state: "transcribing" });
      await expect.poll(() => line(v)).toBe("Transcribing…");
      await page.keyboard.type("Hello from the trial.");
      await status(v, { state: "idle" });
      await expect.poll(() => line(v)).toBe("That's it. Tirva types like this in any app.");
      expect(await footer(page)).toEqual({ count: "Step 2 of 2", button: "Done", primary: true });
      expect(await page.locator(".try-box").getAttribute("data-filled")).toBe("");
      await v.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      await v.shot(`onboarding-try-${colorScheme}`);
    });

    it("says when nothing came through, and shows errors", async () => {
      const v = await onboarding({ state: SIGNED_IN });
      await status(v, { state: "listening" });
      await expect.poll(() => line(v)).toBe("Listening…");
      await status(v, { state: "idle" });
      await expect.poll(() => line(v)).toBe("Nothing came through. Hold the key while you speak.");
      await status(v, { state: "error", message: "No speech detected." });
      await expect.poll(() => line(v)).toBe("No speech detected.");
      expect(await v.page.locator(".try-status").getAttribute("data-error")).toBe("");
    });

    it("never counts typing by hand, and asks for the focus back", async () => {
      const v = await onboarding({ state: SIGNED_IN });
      const page = v.page;
      await page.keyboard.type("typed by hand");
      await status(v, { state: "idle" });
      await frames(v);
      expect(await line(v)).toBe("");
      expect(await footer(page)).toEqual({ count: "Step 2 of 2", button: "Try it later", primary: false });
      expect(await page.locator(".try-box").getAttribute("data-filled")).toBeNull();

      await page.locator(".try-box").blur();
      await expect.poll(() => line(v)).toBe("Click the box first, so your words land there.");
      await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
      await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe("try-box");
      await expect.poll(() => line(v)).toBe("");

      // A right-click in the box keeps the text menu; on a button it opens none.
      const prevented = (selector: string) =>
        page.locator(selector).evaluate((e) => !e.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
      expect(await prevented(".try-box")).toBe(false);
      expect(await prevented(".window-footer button")).toBe(true);
    });

    it("keeps success when the step is left and shown again", async () => {
      const v = await onboarding({ state: SIGNED_IN });
      await status(v, { state: "listening" });
      await v.page.keyboard.type("Hello.");
      await status(v, { state: "idle" });
      await expect.poll(() => footer(v.page).then((f) => f.button)).toBe("Done");
      await v.setState(snapshot({ email: "ada@example.com", permissions: { ready: false } }));
      await v.emit("state-changed");
      await expect.poll(() => footer(v.page)).toEqual({ count: "Step 1 of 3", button: "Skip for now", primary: false });
      await v.setState(SIGNED_IN);
      await v.emit("state-changed");
      await expect.poll(() => footer(v.page)).toEqual({ count: "Step 3 of 3", button: "Done", primary: true });
    });
  });
});
