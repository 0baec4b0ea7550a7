import { describe, expect, it } from "vitest";
import { keepsNativeMenu, viewFor } from "./view";

describe("viewFor", () => {
  it.each([
    ["indicator", "indicator"],
    ["onboarding", "onboarding"],
    ["settings", "settings"],
    ["", "settings"],
    ["Indicator", "settings"],
    ["some-other-window", "settings"],
  ])("label %j shows the %s view", (label, view) => {
    expect(viewFor(label)).toBe(view);
  });
});

describe("keepsNativeMenu", () => {
  it.each([
    [{ tagName: "INPUT" }, true],
    [{ tagName: "TEXTAREA" }, true],
    [{ tagName: "textarea" }, true],
    [{ tagName: "BUTTON" }, false],
    [{ tagName: "DIV" }, false],
    [{}, false],
    [null, false],
  ])("%j keeps the native menu: %s", (target, keeps) => {
    expect(keepsNativeMenu(target as unknown as EventTarget)).toBe(keeps);
  });
});
