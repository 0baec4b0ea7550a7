// A stand-in for the window shell in a real Chromium: serves the built page (ui/dist) with the
// program's content security policy under an origin of its own, and injects a bridge with the
// shell's script interface (label, invoke, listen) whose commands answer from a snapshot that
// each test controls. Every page also records policy violations, console errors and requests
// that leave the page's origin, so each test can insist there were none.
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import type { StateSnapshot } from "../src/state";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = join(here, "../dist");
export const SCREENSHOTS = process.env.TIRVA_SCREENSHOTS ?? join(here, "../test-results/screenshots");
export const ORIGIN = "http://tirva.test";
export const POLICY =
  "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

export const SIZES = {
  settings: { width: 460, height: 590 },
  onboarding: { width: 520, height: 490 },
  indicator: { width: 480, height: 96 },
} as const;

export const HOTKEYS = [
  ["KEY_RIGHTCTRL", "Right Ctrl"],
  ["KEY_RIGHTALT", "Right Alt"],
  ["KEY_RIGHTMETA", "Right Super"],
  ["KEY_INSERT", "Insert"],
  ["KEY_PAUSE", "Pause"],
  ["KEY_SCROLLLOCK", "Scroll Lock"],
  ["KEY_F9", "F9"],
  ["KEY_F10", "F10"],
  ["KEY_F12", "F12"],
  ["KEY_F13", "F13"],
].map(([id, label]) => ({ id, label }));

type DeepPartial<T> = { [K in keyof T]?: T[K] extends object | null ? DeepPartial<NonNullable<T[K]>> | T[K] : T[K] };

export function snapshot(changes: DeepPartial<StateSnapshot> = {}): StateSnapshot {
  const base: StateSnapshot = {
    settings: {
      backend_url: "https://api.tirva.app",
      hotkey: "KEY_RIGHTCTRL",
      language: "",
      onboarded: false,
      autostart_set: false,
    },
    email: null,
    hotkeys: HOTKEYS,
    permissions: {
      supported: true,
      keyboards: 2,
      can_type: true,
      ready: true,
      setup_command: null,
      can_run_setup: false,
      accessibility: null,
      input_monitoring: null,
      microphone: "granted",
    },
    status: { state: "idle" },
    microphone_error: null,
    start_at_login: false,
    version: "0.1.0",
  };
  return {
    ...base,
    ...changes,
    settings: { ...base.settings, ...changes.settings },
    permissions: { ...base.permissions, ...changes.permissions },
    status: { ...base.status, ...changes.status },
  } as StateSnapshot;
}

// An onboarding whose access step still needs the one-time setup: one keyboard readable, no
// typing yet.
export const NEEDS_ACCESS = snapshot({
  permissions: {
    keyboards: 1,
    can_type: false,
    ready: false,
    can_run_setup: true,
    setup_command: "pkexec /usr/share/tirva/linux/setup-input.sh 'ada'",
  },
});

// Runs in the page before its own script. Commands answer from `stand.state` unless a test
// queued an outcome: {ok}, {error} or {hold: true} (answered later through `stand.release`, by
// default as if it had not been held).
function bridge({ label, state, queue }: { label: string; state: unknown; queue: Array<[string, Record<string, unknown>]> }) {
  const copy = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const listeners = new Map<number, { event: string; handler: (event: unknown) => void }>();
  let nextId = 1;
  const stand = {
    state: state as Record<string, any>,
    calls: [] as Array<{ cmd: string; args: unknown }>,
    queued: {} as Record<string, Array<Record<string, unknown>>>,
    held: [] as Array<{ cmd: string; args: any; resolve: (v: unknown) => void; reject: (e: unknown) => void }>,
    violations: [] as string[],
    queue(cmd: string, outcome: Record<string, unknown>) {
      (this.queued[cmd] ??= []).push(outcome);
    },
    release(cmd: string, outcome: Record<string, unknown>) {
      const index = this.held.findIndex((h) => h.cmd === cmd);
      const [held] = this.held.splice(index, 1);
      if ("error" in outcome) held.reject(outcome.error);
      else held.resolve(copy("ok" in outcome ? outcome.ok : this.answer(cmd, held.args)));
    },
    emit(event: string, payload: unknown = null) {
      for (const [id, entry] of [...listeners]) {
        if (entry.event === event) entry.handler({ event, id, payload: copy(payload) });
      }
    },
    listening(event: string) {
      return [...listeners.values()].filter((entry) => entry.event === event).length;
    },
    answer(cmd: string, args: Record<string, any>) {
      const s = this.state;
      switch (cmd) {
        case "save_settings":
          // A new server signs the user out, as the program does.
          if (args.backendUrl !== s.settings.backend_url) s.email = null;
          s.settings = { ...s.settings, backend_url: args.backendUrl, hotkey: args.hotkey, language: args.language };
          return s;
        case "set_start_at_login":
          s.start_at_login = args.enabled;
          return s;
        case "sign_in":
          s.email = args.email;
          return s;
        case "sign_out":
          s.email = null;
          return s;
        case "get_state":
        case "run_permission_setup":
          return s;
        default:
          return null;
      }
    },
  };
  for (const [cmd, outcome] of queue) stand.queue(cmd, outcome);
  (window as any).__stand = stand;
  addEventListener("securitypolicyviolation", (event) =>
    stand.violations.push(`${event.violatedDirective} ${event.blockedURI}`),
  );
  Object.defineProperty(window, "__TIRVA__", {
    value: Object.freeze({
      label,
      invoke(cmd: string, args: Record<string, unknown> = {}) {
        stand.calls.push({ cmd, args: copy(args) });
        const outcome = stand.queued[cmd]?.shift();
        if (outcome && "hold" in outcome) {
          return new Promise((resolve, reject) => stand.held.push({ cmd, args, resolve, reject }));
        }
        if (outcome && "error" in outcome) return Promise.reject(outcome.error);
        if (outcome && "ok" in outcome) return Promise.resolve(copy(outcome.ok));
        return Promise.resolve(copy(stand.answer(cmd, args)));
      },
      listen(event: string, handler: (event: unknown) => void) {
        const id = nextId++;
        listeners.set(id, { event, handler });
        return Promise.resolve(() => {
          listeners.delete(id);
          return Promise.resolve();
        });
      },
    }),
  });
}

export interface OpenOptions {
  label: string;
  state?: StateSnapshot;
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  // A page of its own whose clock the test moves by hand (page.clock).
  clock?: boolean;
  // Outcomes queued before the page starts: [command, outcome].
  queue?: Array<[string, Record<string, unknown>]>;
}

export interface View {
  page: Page;
  problems: string[];
  calls(cmd?: string): Promise<Array<{ cmd: string; args: any }>>;
  setState(state: StateSnapshot): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
  queue(cmd: string, outcome: Record<string, unknown>): Promise<void>;
  release(cmd: string, outcome?: Record<string, unknown>): Promise<void>;
  shot(name: string): Promise<void>;
  close(): Promise<void>;
}

interface Tab {
  page: Page;
  problems: string[];
}

// Serves the page, records what must not happen, and injects the bridge with the settings that
// each load carries in its query (so one tab can load many views, which is much cheaper than a
// new renderer per test).
async function newTab(browser: Browser, clock: boolean): Promise<Tab> {
  const context = await browser.newContext({ viewport: SIZES.settings });
  const page = await context.newPage();
  const tab: Tab = { page, problems: [] };
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") tab.problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => tab.problems.push(`page error: ${error.message}`));
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      tab.problems.push(`outside request: ${url.href}`);
      return route.abort();
    }
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    let body: Buffer;
    try {
      body = readFileSync(join(DIST, path));
    } catch {
      tab.problems.push(`missing file: ${path}`);
      return route.fulfill({ status: 404, body: "" });
    }
    return route.fulfill({
      status: 200,
      body,
      headers: { "Content-Type": TYPES[extname(path)] ?? "application/octet-stream", "Content-Security-Policy": POLICY },
    });
  });
  if (clock) await page.clock.install();
  await page.addInitScript(
    `{ const stand = new URLSearchParams(location.search).get("stand"); if (stand) (${bridge.toString()})(JSON.parse(stand)); }`,
  );
  return tab;
}

export class Stand {
  private shared: Promise<Tab> | null = null;
  constructor(private readonly browser: Browser) {}

  async open(options: OpenOptions): Promise<View> {
    const own = !!options.clock;
    const tab = await (own ? newTab(this.browser, true) : (this.shared ??= newTab(this.browser, false)));
    const { page } = tab;
    tab.problems.length = 0;
    await page.setViewportSize(SIZES[options.label as keyof typeof SIZES] ?? SIZES.settings);
    await page.emulateMedia({
      colorScheme: options.colorScheme ?? "light",
      reducedMotion: options.reducedMotion ?? "no-preference",
    });
    const config = { label: options.label, state: options.state ?? snapshot(), queue: options.queue ?? [] };
    await page.goto(`${ORIGIN}/index.html?stand=${encodeURIComponent(JSON.stringify(config))}`);
    await page.evaluate(() => document.fonts.ready.then(() => true));
    // From here on the page's time moves only when the test moves it.
    if (own) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);

    return {
      page,
      problems: tab.problems,
      calls: (cmd) =>
        page.evaluate((cmd) => (window as any).__stand.calls.filter((c: any) => !cmd || c.cmd === cmd), cmd),
      setState: (state) => page.evaluate((state) => void ((window as any).__stand.state = state), state),
      emit: (event, payload = null) =>
        page.evaluate(([event, payload]) => (window as any).__stand.emit(event, payload), [event, payload] as const),
      queue: (cmd, outcome) =>
        page.evaluate(([cmd, outcome]) => (window as any).__stand.queue(cmd, outcome), [cmd, outcome] as const),
      release: (cmd, outcome = {}) =>
        page.evaluate(([cmd, outcome]) => (window as any).__stand.release(cmd, outcome), [cmd, outcome] as const),
      shot: async (name) => {
        mkdirSync(SCREENSHOTS, { recursive: true });
        await page.screenshot({ path: join(SCREENSHOTS, `chromium-${name}.png`), omitBackground: true });
      },
      close: async () => {
        const violations: string[] = await page.evaluate(() => (window as any).__stand?.violations ?? []);
        tab.problems.push(...violations.map((v) => `policy violation: ${v}`));
        if (own) await page.context().close();
        else await page.goto("about:blank");
      },
    };
  }

  async close(): Promise<void> {
    if (this.shared) await (await this.shared).page.context().close();
  }
}
