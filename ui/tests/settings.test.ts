// The settings view in a real Chromium, against the stand-in shell.
import { describe, expect, it } from "vitest";
import { frames, useStand } from "./harness";
import { snapshot, type OpenOptions } from "./stand";

const open = useStand();

async function settings(options: Partial<OpenOptions> = {}) {
  const view = await open({ label: "settings", ...options });
  await view.page.waitForSelector(".window-footer");
  return view;
}

const text = (view: { page: import("playwright-core").Page }, selector: string) =>
  view.page.locator(selector).evaluateAll((nodes) => nodes.map((n) => (n as HTMLElement).innerText.trim()));

describe("settings view", () => {
  it.each(["light", "dark"] as const)("shows its sections and controls (%s scheme)", async (colorScheme) => {
    const v = await settings({ colorScheme, state: snapshot({ email: "ada@example.com", start_at_login: true }) });
    const page = v.page;
    expect(await page.locator("h1.visually-hidden").innerText()).toBe("Tirva settings");
    expect(await page.getByRole("img", { name: "Tirva" }).getAttribute("class")).toBe("lockup");
    expect(await text(v, ".hold-line")).toEqual(["Hold Right Ctrl to talk"]);
    expect(await text(v, "h2")).toEqual(["Account", "Dictation"]);
    expect(await text(v, ".account-email")).toEqual(["ada@example.com"]);
    expect(await page.locator(".account-email").getAttribute("title")).toBe("ada@example.com");
    expect(await page.locator("#hotkey option").count()).toBe(10);
    expect(await page.locator("#hotkey").inputValue()).toBe("KEY_RIGHTCTRL");
    expect(await page.locator("#language option").count()).toBe(21);
    expect(await page.locator("#language").inputValue()).toBe("");
    expect(await page.getByRole("switch").isChecked()).toBe(true);
    expect(await page.locator("details.disclosure").getAttribute("open")).toBeNull();
    expect(await text(v, ".version")).toEqual(["Version 0.1.0"]);
    expect(await page.locator(".notice").count()).toBe(0);
    const lockup = await page.locator(".lockup").evaluate((e) => getComputedStyle(e).backgroundImage);
    expect(lockup).toContain(colorScheme === "dark" ? "on-dark" : "on-light");
    await v.shot(`settings-${colorScheme}`);

    await page.locator("summary").click();
    await v.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
    await v.shot(`settings-advanced-${colorScheme}`);
  });

  it.each([
    ["a microphone error", snapshot({ microphone_error: "No microphone found." }), [["alert", "No microphone found."]]],
    [
      "missing keyboards and typing",
      snapshot({ permissions: { keyboards: 0, can_type: false } }),
      [[null, "Tirva can't read the Right Ctrl key yet.", "Tirva can't type into other apps yet.", "Fix this"]],
    ],
    [
      "an unsupported system, whatever else is missing",
      snapshot({ permissions: { supported: false, keyboards: 0, can_type: false, microphone: "denied" } }),
      [[null, "Push-to-talk isn't available on this system yet."]],
    ],
    [
      "everything at once, in order",
      snapshot({ microphone_error: "Mic busy.", permissions: { microphone: "denied" } }),
      [
        ["alert", "Mic busy."],
        [null, "Tirva can't use the microphone yet.", "Fix this"],
      ],
    ],
  ])("lists notices for %s", async (_, state, notices) => {
    const v = await settings({ state });
    const found = await v.page
      .locator(".notice")
      .evaluateAll((nodes) =>
        nodes.map((n) => [n.getAttribute("role"), ...[...n.querySelectorAll("p, button")].map((e) => e.textContent)]),
      );
    expect(found).toEqual(notices);
    if (notices.some((notice) => notice.includes("Fix this"))) {
      await v.shot("settings-notices");
      await v.page.getByRole("button", { name: "Fix this" }).click();
      await expect.poll(() => v.calls("open_onboarding")).toHaveLength(1);
    }
  });

  it("runs every preference change through the footer", async () => {
    const v = await settings({ clock: true, state: snapshot({ settings: { language: "de" } }) });
    const page = v.page;
    const footer = page.locator(".footer-message");

    // A new key: saved with the stored server and language; "Saved" for two seconds.
    await page.locator("#hotkey").selectOption("KEY_F9");
    await expect.poll(() => footer.innerText()).toBe("Saved");
    expect((await v.calls("save_settings")).map((c) => c.args)).toEqual([
      { backendUrl: "https://api.tirva.app", hotkey: "KEY_F9", language: "de" },
    ]);
    expect(await footer.getAttribute("data-ok")).toBe("true");
    expect(await text(v, ".hold-line")).toEqual(["Hold F9 to talk"]);
    await page.clock.runFor(1900);
    expect(await footer.innerText()).toBe("Saved");
    await page.clock.runFor(200);
    await expect.poll(() => footer.innerText()).toBe("");

    // While a change runs, every preference control waits.
    await v.queue("set_start_at_login", { hold: true });
    await page.getByRole("switch").click();
    await expect.poll(() => page.locator("#hotkey").isDisabled()).toBe(true);
    expect(await page.locator("#language").isDisabled()).toBe(true);
    expect(await page.getByRole("switch").isDisabled()).toBe(true);
    expect(await page.getByRole("switch").isChecked()).toBe(false);
    await v.release("set_start_at_login");
    await expect.poll(() => page.getByRole("switch").isChecked()).toBe(true);
    await expect.poll(() => footer.innerText()).toBe("Saved");
    expect((await v.calls("set_start_at_login")).map((c) => c.args)).toEqual([{ enabled: true }]);

    // A failure replaces "Saved", leaves the stored values shown, and stays.
    await v.queue("save_settings", { error: "Could not save the settings." });
    await page.locator("#language").selectOption("fr");
    await expect.poll(() => footer.innerText()).toBe("Could not save the settings.");
    expect(await footer.getAttribute("data-ok")).toBe("false");
    expect(await page.locator("#language").inputValue()).toBe("de");
    expect(await page.locator("#hotkey").isDisabled()).toBe(false);
    await page.clock.runFor(10_000);
    expect(await footer.innerText()).toBe("Could not save the settings.");
    await v.shot("settings-footer-error");

    // The next change clears it.
    await v.queue("save_settings", { hold: true });
    await page.locator("#language").selectOption("fr");
    await expect.poll(() => footer.innerText()).toBe("");
    await v.release("save_settings");
    await expect.poll(() => page.locator("#language").inputValue()).toBe("fr");
  });

  it("lists a stored language outside the list last, selected", async () => {
    const v = await settings({ state: snapshot({ settings: { language: "fi", hotkey: "KEY_F11" } }) });
    const last = (id: string) =>
      v.page.locator(`#${id} option`).evaluateAll((o) => [o.length, (o.at(-1) as HTMLOptionElement).value, o.at(-1)!.textContent]);
    expect(await last("language")).toEqual([22, "fi", "fi"]);
    expect(await v.page.locator("#language").inputValue()).toBe("fi");
    expect(await last("hotkey")).toEqual([11, "KEY_F11", "F11"]);
    expect(await v.page.locator("#hotkey").inputValue()).toBe("KEY_F11");
  });

  it("asks for both sign-in fields before calling anything", async () => {
    const v = await settings();
    const page = v.page;
    const error = page.locator("form.sign-in .form-error");
    for (const [email, password] of [
      ["", ""],
      ["   ", "secret"],
      ["ada@example.com", ""],
    ]) {
      await page.locator("#email").fill(email);
      await page.locator("#password").fill(password);
      await page.getByRole("button", { name: "Sign in" }).click();
      await expect.poll(() => error.innerText()).toBe("Enter your email and password.");
      await page.locator("#email").fill("x");
      await page.getByRole("button", { name: "Create an account" }).click();
      await expect.poll(() => error.count()).toBe(0);
    }
    expect(await v.calls("sign_in")).toEqual([]);
    expect(await v.calls("open_signup")).toHaveLength(3);
  });

  it("signs in with the e-mail as given, shows a refusal, and signs out", async () => {
    const v = await settings();
    const page = v.page;
    await v.queue("sign_in", { error: "Wrong email or password." });
    await page.locator("#email").fill("Ada@Example.COM");
    await page.locator("#password").fill("pw");
    await page.locator("#password").press("Enter");
    await expect.poll(() => text(v, "form.sign-in .form-error")).toEqual(["Wrong email or password."]);
    await v.shot("settings-sign-in-error");

    await v.queue("sign_in", { hold: true });
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => page.locator("form.sign-in button[type=submit]").innerText()).toBe("Signing in…");
    expect(await page.locator("form.sign-in button[type=submit]").isDisabled()).toBe(true);
    expect(await page.locator("form.sign-in .form-error").count()).toBe(0);
    await v.release("sign_in", { ok: snapshot({ email: "Ada@Example.COM" }) });
    await expect.poll(() => text(v, ".account-email")).toEqual(["Ada@Example.COM"]);
    expect((await v.calls("sign_in")).map((c) => c.args)).toEqual([
      { email: "Ada@Example.COM", password: "pw" },
      { email: "Ada@Example.COM", password: "pw" },
    ]);

    await v.queue("sign_out", { error: "Could not sign out." });
    await page.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => text(v, ".section .form-error")).toEqual(["Could not sign out."]);
    await page.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => page.locator("#email").count()).toBe(1);
  });

  it("saves the server as typed, and shows the sign-in form once that signs out", async () => {
    const v = await settings({ state: snapshot({ email: "ada@example.com" }) });
    const page = v.page;
    await page.locator("summary").click();
    const save = page.getByRole("button", { name: "Save" });
    const field = page.locator("#backend-url");
    expect(await field.inputValue()).toBe("https://api.tirva.app");
    expect(await field.getAttribute("aria-describedby")).toBe("backend-url-hint");
    expect(await save.isDisabled()).toBe(true);
    await field.fill("http://127.0.0.1:8000 ");
    expect(await save.isDisabled()).toBe(false);
    await field.press("Enter");
    await expect.poll(() => page.locator("#email").count()).toBe(1);
    expect((await v.calls("save_settings")).map((c) => c.args)).toEqual([
      { backendUrl: "http://127.0.0.1:8000 ", hotkey: "KEY_RIGHTCTRL", language: "" },
    ]);
    expect(await save.isDisabled()).toBe(true);

    // A snapshot with another server, from anywhere, refills the field.
    await v.setState(snapshot({ settings: { backend_url: "https://other.example" } }));
    await v.emit("state-changed");
    await expect.poll(() => field.inputValue()).toBe("https://other.example");
  });

  it("follows the program: state-changed, status and focus re-read the state", async () => {
    const v = await settings();
    await v.setState(snapshot({ email: "new@example.com" }));
    await v.emit("state-changed");
    await expect.poll(() => text(v, ".account-email")).toEqual(["new@example.com"]);
    await v.setState(snapshot({ settings: { hotkey: "KEY_F10" } }));
    await v.emit("status", { state: "listening" });
    await expect.poll(() => text(v, ".hold-line")).toEqual(["Hold F10 to talk"]);
    const reads = (await v.calls("get_state")).length;
    await v.page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
    await expect.poll(() => v.calls("get_state").then((c) => c.length)).toBe(reads + 1);
  });

  it("shows only the failure of a first read, and recovers on the next event", async () => {
    const v = await open({ label: "settings", queue: [["get_state", { error: "The program is not ready." }]] });
    await expect.poll(() => text(v, "main")).toEqual(["The program is not ready."]);
    expect(await v.page.locator("main > *").count()).toBe(1);
    expect(await v.page.locator(".window-error").count()).toBe(1);
    await v.queue("get_state", { error: "still not" });
    await v.emit("state-changed");
    await expect.poll(() => text(v, ".window-error")).toEqual(["still not"]);
    await v.emit("state-changed");
    await expect.poll(() => v.page.locator(".window-footer").count()).toBe(1);
    // Once a state exists, a failed re-read shows nothing and keeps it.
    await v.queue("get_state", { error: "gone" });
    await v.emit("state-changed");
    await frames(v);
    expect(await v.page.locator(".window-error").count()).toBe(0);
    expect(await text(v, ".version")).toEqual(["Version 0.1.0"]);
  });

  it("keeps the native menu for text fields only", async () => {
    const v = await settings();
    const prevented = (selector: string) =>
      v.page.locator(selector).evaluate((e) => !e.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    expect(await prevented("form.sign-in button[type=submit]")).toBe(true);
    expect(await prevented(".window-body")).toBe(true);
    expect(await prevented("#email")).toBe(false);
    expect(await v.page.evaluate(() => document.documentElement.dataset.window)).toBe("settings");
  });

  it.each(["", "some-other-window"])("shows the settings view for the label %j", async (label) => {
    const v = await open({ label });
    await expect.poll(() => v.page.locator("main.window.settings .window-footer").count()).toBe(1);
  });
});
