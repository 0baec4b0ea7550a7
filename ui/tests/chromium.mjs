// Debian's Chromium under playwright-core, as the page's tests and the icon script start it:
// headless, without sandbox or GPU, and with every background connection off (this machine has
// no network but the package registries, and each refused connection costs time).
import { chromium } from "playwright-core";

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
];

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.TIRVA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}
