import { describe, expect, it } from "vitest";
import { accessTitle, needsAccess, stepPlan, tryStatusText } from "./onboarding";
import { snapshot } from "../tests/stand";

describe("stepPlan", () => {
  it.each([
    // needs access, signed in, saw access step, tried
    [true, false, false, false, "access", 1, 3, "Skip for now", false],
    [true, true, true, true, "access", 1, 3, "Skip for now", false],
    [false, false, true, false, "sign-in", 2, 3, "Sign in later", false],
    [false, false, false, false, "sign-in", 1, 2, "Sign in later", false],
    [false, true, true, false, "try", 3, 3, "Try it later", false],
    [false, true, true, true, "try", 3, 3, "Done", true],
    [false, true, false, false, "try", 2, 2, "Try it later", false],
    [false, true, false, true, "try", 2, 2, "Done", true],
  ] as const)(
    "needs %s, signed in %s, saw %s, tried %s: %s, step %i of %i, %j",
    (needs, signedIn, saw, tried, shown, step, total, button, primary) => {
      expect(stepPlan(needs, signedIn, saw, tried)).toEqual({ shown, step, total, button, primary });
    },
  );
});

describe("needsAccess", () => {
  it.each([
    [null, false],
    [snapshot(), false],
    [snapshot({ permissions: { ready: false } }), true],
    [snapshot({ permissions: { ready: false, supported: false } }), false],
  ])("%#", (state, needs) => {
    expect(needsAccess(state)).toBe(needs);
  });
});

describe("accessTitle", () => {
  it.each([
    [0, "Read the Right Ctrl key"],
    [1, "Reading the Right Ctrl key (1 keyboard)"],
    [3, "Reading the Right Ctrl key (3 keyboards)"],
  ])("%i keyboards", (count, title) => {
    expect(accessTitle(count, "Right Ctrl")).toBe(title);
  });
});

describe("tryStatusText", () => {
  const idle = { state: "idle" } as const;
  it.each([
    [{ state: "listening" }, false, false, true, "Listening…"],
    [{ state: "listening" }, false, false, false, "Listening…"],
    [{ state: "transcribing" }, false, false, true, "Transcribing…"],
    [{ state: "error", message: "No speech detected." }, false, false, true, "No speech detected."],
    [idle, true, false, true, "That's it. Tirva types like this in any app."],
    [idle, false, true, true, "Nothing came through. Hold the key while you speak."],
    [idle, false, false, true, ""],
    [idle, true, false, false, "Click the box first, so your words land there."],
    [idle, false, true, false, "Click the box first, so your words land there."],
  ] as const)("%j success %s nothing came %s focused %s", (status, success, nothing, focused, text) => {
    expect(tryStatusText(status, success, nothing, focused)).toBe(text);
  });
});
