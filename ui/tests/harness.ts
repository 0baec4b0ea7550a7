// One Chromium and one stand-in shell per test file; each test's view must end without policy
// violations, console errors or requests leaving the page's origin.
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import type { Browser } from "playwright-core";
import { launchChromium } from "./chromium.mjs";
import { Stand, type OpenOptions, type View } from "./stand";

export function useStand() {
  let browser: Browser;
  let stand: Stand;
  let views: View[] = [];
  beforeAll(async () => {
    browser = await launchChromium();
    stand = new Stand(browser);
  });
  afterAll(async () => {
    await stand?.close();
    await browser?.close();
  });
  afterEach(async () => {
    const problems: string[] = [];
    for (const view of views) {
      await view.close();
      problems.push(...view.problems);
    }
    views = [];
    expect(problems).toEqual([]);
  });
  return async (options: OpenOptions) => {
    const view = await stand.open(options);
    views.push(view);
    return view;
  };
}

// Two animation frames: whatever a change set off has been laid out and painted.
export async function frames(view: View) {
  await view.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}
