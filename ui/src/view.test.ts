import { describe, expect, it } from "vitest";
import { viewFor } from "./view";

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
