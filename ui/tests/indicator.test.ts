// The status pill in a real Chromium, against the stand-in shell.
import { describe, expect, it } from "vitest";
import { frames, useStand } from "./harness";
import { snapshot, type OpenOptions, type View } from "./stand";

const open = useStand();

async function indicator(options: OpenOptions = { label: "indicator" }) {
  const view = await open({ ...options, label: "indicator" });
  await view.page.waitForSelector(".pill", { state: "attached" });
  return view;
}

// Ends the pill's entrance at once; the endless blink keeps running.
async function finishAnimations(v: View) {
  await v.page.evaluate(() =>
    document.getAnimations().forEach((a) => {
      if (a.effect?.getComputedTiming().endTime !== Infinity) a.finish();
    }),
  );
}

const STATES = [
  [{ state: "listening" }, "Listening…"],
  [{ state: "transcribing" }, "Transcribing…"],
  [{ state: "error", message: "No speech detected." }, "No speech detected."],
] as const;

describe("indicator view", () => {
  it("shows each status in the pill, and nothing while idle", async () => {
    const v = await indicator();
    const pill = v.page.locator(".pill");
    await expect.poll(() => pill.getAttribute("data-state")).toBe("idle");
    expect(await pill.evaluate((e) => getComputedStyle(e).visibility)).toBe("hidden");
    expect(await pill.getAttribute("role")).toBe("status");
    expect(await pill.getAttribute("aria-live")).toBe("polite");
    await v.shot("indicator-idle");
    for (const [status, text] of STATES) {
      await v.emit("status", status);
      await expect.poll(() => pill.getAttribute("data-state")).toBe(status.state);
      expect(await pill.evaluate((e) => getComputedStyle(e).visibility)).toBe("visible");
      expect(await v.page.locator(".pill-bird").getAttribute("data-pose")).toBe(status.state);
      const shown = await v.page
        .locator(".pill-text > p, .pill-error")
        .evaluateAll((spans) => spans.filter((s) => getComputedStyle(s).visibility === "visible").map((s) => s.textContent));
      expect(shown).toEqual([text]);
      await finishAnimations(v);
      await v.shot(`indicator-${status.state}`);
    }
  });

  it("keeps its size from listening to transcribing and plays pill-in only when leaving idle", async () => {
    const v = await indicator();
    await v.page.evaluate(() => {
      (window as any).__starts = 0;
      document.addEventListener("animationstart", (e) => {
        if ((e as AnimationEvent).animationName === "pill-in") (window as any).__starts++;
      });
    });
    const pill = v.page.locator(".pill");
    const starts = () => v.page.evaluate(() => (window as any).__starts);

    await v.emit("status", { state: "listening" });
    await expect.poll(starts).toBe(1);
    await finishAnimations(v);
    const listening = await pill.boundingBox();
    await v.emit("status", { state: "transcribing" });
    await expect.poll(() => pill.getAttribute("data-state")).toBe("transcribing");
    await frames(v);
    expect(await pill.boundingBox()).toEqual(listening);
    await v.emit("status", { state: "error", message: "x" });
    await frames(v);
    expect(await starts()).toBe(1);
    // The pill is drawn hidden before the next press, as it is between two dictations; a status
    // replaced before any frame drew it never reached the screen.
    await v.emit("status", { state: "idle" });
    await expect.poll(() => pill.getAttribute("data-state")).toBe("idle");
    await frames(v);
    await v.emit("status", { state: "listening" });
    await expect.poll(starts).toBe(2);
  });

  // A press right after the last text was typed: idle and the next status come in one task, so the
  // page never draws idle in between. Each such show still plays the entrance, on the same live
  // region (a new element could drop what a screen reader was about to announce).
  it("plays pill-in on every show, however close idle and the next status come", async () => {
    const v = await indicator();
    await v.page.evaluate(() => {
      const w = window as any;
      w.__starts = 0;
      document.addEventListener("animationstart", (e) => {
        if ((e as AnimationEvent).animationName === "pill-in") w.__starts++;
      });
    });
    const starts = () => v.page.evaluate(() => (window as any).__starts);
    // Every status of the list delivered in one task, as the shell delivers statuses in one pass.
    const together = (...statuses: object[]) =>
      v.page.evaluate((statuses) => {
        for (const status of statuses) (window as any).__stand.emit("status", status);
      }, statuses);
    const error = { state: "error", message: "No speech detected." };

    await v.emit("status", { state: "listening" });
    await expect.poll(starts).toBe(1);
    await v.page.evaluate(() => ((window as any).__pill = document.querySelector(".pill")));
    const shows: Array<[object, { state: string }]> = [
      [{ state: "listening" }, { state: "listening" }],
      [{ state: "transcribing" }, { state: "listening" }],
      [error, error],
      [error, { state: "listening" }],
      [{ state: "listening" }, error],
    ];
    let expected = 1;
    for (const [shown, next] of shows) {
      await v.emit("status", shown);
      await frames(v);
      await finishAnimations(v);
      await together({ state: "idle" }, next);
      expected++;
      const show = `${JSON.stringify(shown)}, then idle and ${JSON.stringify(next)} at once`;
      await expect.poll(starts, { message: show }).toBe(expected);
      await expect.poll(() => v.page.locator(".pill").getAttribute("data-state")).toBe(next.state);
      const same = await v.page.evaluate(() => (window as any).__pill === document.querySelector(".pill"));
      expect(same, show).toBe(true);
    }

    // Changes among the shown states never replay it.
    await finishAnimations(v);
    for (const status of [{ state: "listening" }, { state: "transcribing" }, error, { state: "listening" }]) {
      await v.emit("status", status);
      await frames(v);
    }
    expect(await starts()).toBe(expected);
  });

  it("cuts a long error after three lines and breaks long words inside the window", async () => {
    const v = await indicator();
    const message = "Transcription failed: " + "x".repeat(300) + " and then a great many more words ".repeat(6);
    await v.emit("status", { state: "error", message });
    const error = v.page.locator(".pill-error");
    await error.waitFor();
    const { lines, width } = await error.evaluate((e) => ({
      lines: e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight),
      width: e.closest(".pill")!.getBoundingClientRect().right,
    }));
    expect(Math.round(lines)).toBe(3);
    expect(width).toBeLessThanOrEqual(480 - 16);
    await finishAnimations(v);
    await v.shot("indicator-error-long");
  });

  it("takes the first read only until a status event has come", async () => {
    const v = await indicator({ label: "indicator", queue: [["get_state", { hold: true }]] });
    await expect.poll(() => v.calls("get_state").then((c) => c.length)).toBe(1);
    await v.emit("status", { state: "listening" });
    await v.release("get_state", { ok: snapshot({ status: { state: "idle" } }) });
    await v.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await v.page.locator(".pill").getAttribute("data-state")).toBe("listening");
  });

  it("starts from the status of its first read, and ignores a failed one", async () => {
    const first = await indicator({ label: "indicator", state: snapshot({ status: { state: "transcribing" } }) });
    await expect.poll(() => first.page.locator(".pill").getAttribute("data-state")).toBe("transcribing");
    const v = await indicator({ label: "indicator", queue: [["get_state", { error: "not yet" }]] });
    await v.emit("status", { state: "listening" });
    await expect.poll(() => v.page.locator(".pill").getAttribute("data-state")).toBe("listening");
  });

  it("opens the beak with the voice level while listening, and only then", async () => {
    const v = await indicator();
    const listening = () => v.page.evaluate(() => (window as any).__stand.listening("voice-level"));
    const open = () => v.page.locator(".pill-bird").evaluate((e) => (e as HTMLElement).style.getPropertyValue("--open"));
    expect(await listening()).toBe(0);
    await v.emit("status", { state: "listening" });
    await expect.poll(listening).toBe(1);
    await v.emit("voice-level", 1);
    await expect.poll(open).toBe("1.000");
    const angle = await v.page
      .locator(".pill-bird .beak-lower")
      .evaluate((e) => new DOMMatrix(getComputedStyle(e).transform).b);
    expect(angle).toBeCloseTo(Math.sin((26 * Math.PI) / 180), 3);
    await v.emit("status", { state: "transcribing" });
    await expect.poll(listening).toBe(0);
    // Closing from fully open takes about ln(500) release times, over a second.
    await expect.poll(open).toBe("0.000");
  });

  it("never follows the voice under reduced motion, and plays nothing", async () => {
    const v = await indicator({ label: "indicator", reducedMotion: "reduce" });
    await v.emit("status", { state: "listening" });
    await expect.poll(() => v.page.locator(".pill").getAttribute("data-state")).toBe("listening");
    await v.emit("status", { state: "transcribing" });
    await v.emit("status", { state: "listening" });
    // A new show in one task with idle, which restarts the entrance when there is one.
    await v.page.evaluate(() => {
      (window as any).__stand.emit("status", { state: "idle" });
      (window as any).__stand.emit("status", { state: "listening" });
    });
    await v.emit("voice-level", 1);
    await frames(v);
    expect(await v.page.evaluate(() => (window as any).__stand.listening("voice-level"))).toBe(0);
    expect(await v.page.locator(".pill-bird").getAttribute("style")).toBeNull();
    expect(await v.page.evaluate(() => document.getAnimations().length)).toBe(0);
  });
});
