import { describe, expect, it } from "vitest";
import { errorText, keyLabel } from "./state";

describe("errorText", () => {
  it.each([
    ["a plain string unchanged", "Wrong email or password.", "Wrong email or password."],
    ["an empty string unchanged", "", ""],
    ["an error object's message", new Error("network down"), "network down"],
    ["a number", 42, "Something went wrong."],
    ["null", null, "Something went wrong."],
    ["an object that is no error", { message: "looks like one" }, "Something went wrong."],
  ])("%s", (_, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("keyLabel", () => {
  const hotkeys = [
    { id: "KEY_RIGHTCTRL", label: "Right Ctrl" },
    { id: "KEY_F9", label: "F9" },
  ];
  it.each([
    ["KEY_RIGHTCTRL", "Right Ctrl"],
    ["KEY_F11", "F11"],
    ["F11", "F11"],
    ["KEY_KEY_A", "KEY_A"],
    ["", ""],
  ])("%j shows %j", (hotkey, label) => {
    expect(keyLabel({ settings: { hotkey } as never, hotkeys })).toBe(label);
  });
});
