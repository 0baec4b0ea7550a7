import { describe, expect, it } from "vitest";
import { hotkeyOptions, LANGUAGES, languageOptions, problemsFor, saveArgs } from "./settings";
import { snapshot } from "../tests/stand";

describe("problemsFor", () => {
  const ready = snapshot().permissions;
  it.each([
    ["nothing missing", {}, []],
    ["no keyboards", { keyboards: 0 }, ["Tirva can't read the Right Ctrl key yet."]],
    [
      "no keyboards and no typing, in order",
      { keyboards: 0, can_type: false },
      ["Tirva can't read the Right Ctrl key yet.", "Tirva can't type into other apps yet."],
    ],
    ["microphone not granted", { microphone: "undetermined" }, ["Tirva can't use the microphone yet."]],
    [
      "everything missing",
      { keyboards: 0, can_type: false, microphone: "denied" },
      [
        "Tirva can't read the Right Ctrl key yet.",
        "Tirva can't type into other apps yet.",
        "Tirva can't use the microphone yet.",
      ],
    ],
  ])("%s", (_, changes, lines) => {
    expect(problemsFor({ ...ready, ...changes }, "Right Ctrl")).toEqual(lines);
  });
});

describe("drop-down options", () => {
  it("lists the 21 languages and adds an unknown stored code last", () => {
    expect(LANGUAGES).toHaveLength(21);
    expect(languageOptions("de")).toHaveLength(21);
    const options = languageOptions("fi");
    expect(options).toHaveLength(22);
    expect(options.at(-1)).toEqual({ value: "fi", label: "fi" });
  });

  it("adds a stored key that is not offered, with its label", () => {
    expect(hotkeyOptions(snapshot())).toHaveLength(10);
    const options = hotkeyOptions(snapshot({ settings: { hotkey: "KEY_F11" } }));
    expect(options.at(-1)).toEqual({ value: "KEY_F11", label: "F11" });
  });
});

describe("saveArgs", () => {
  const state = snapshot({ settings: { backend_url: "https://a.example", hotkey: "KEY_F9", language: "fi" } });
  it.each([
    [{}, { backendUrl: "https://a.example", hotkey: "KEY_F9", language: "fi" }],
    [{ hotkey: "KEY_F10" }, { backendUrl: "https://a.example", hotkey: "KEY_F10", language: "fi" }],
    [{ language: "" }, { backendUrl: "https://a.example", hotkey: "KEY_F9", language: "" }],
    [{ backendUrl: " http://x " }, { backendUrl: " http://x ", hotkey: "KEY_F9", language: "fi" }],
  ])("%j sends all three values", (changes, args) => {
    expect(saveArgs(state, changes)).toEqual(args);
  });
});
