import { describe, expect, it } from "vitest";
import { BeakFollower, durationMs, followVoice } from "./beak";

// A fake display: a settable clock and animation frames that run only when the test says so.
function fakeDisplay() {
  let now = 1000;
  let nextId = 1;
  const frames = new Map<number, (t: number) => void>();
  const written: string[] = [];
  const follower = new BeakFollower({
    now: () => now,
    requestFrame: (step) => {
      frames.set(nextId, step);
      return nextId++;
    },
    cancelFrame: (id) => void frames.delete(id),
    write: (open) => void written.push(open),
    times: () => ({ attack: durationMs("60ms", 0), release: durationMs(".18s", 0) }),
  });
  // Runs the pending frame at time t.
  const frame = (t: number) => {
    now = t;
    const pending = [...frames.entries()];
    expect(pending.length).toBeLessThanOrEqual(1);
    frames.clear();
    for (const [, step] of pending) step(t);
  };
  return { follower, frame, frames, written, at: (t: number) => (now = t) };
}

describe("beak follower", () => {
  it("opens 63 % of the way within the attack time and closes to 37 % after the release time", () => {
    const d = fakeDisplay();
    d.follower.setTarget(1);
    d.frame(1060);
    expect(d.follower.shown).toBeCloseTo(1 - Math.exp(-1), 6);
    expect(d.follower.shown).toBeGreaterThan(0.63);

    d.follower.shown = 1;
    d.follower.setTarget(0);
    d.frame(1060 + 180);
    expect(d.follower.shown).toBeCloseTo(Math.exp(-1), 6);
  });

  it("snaps the last 0.002 and stops asking for frames", () => {
    const d = fakeDisplay();
    d.follower.setTarget(1);
    let t = 1000;
    while (d.frames.size > 0 && t < 5000) d.frame((t += 16));
    expect(d.follower.shown).toBe(1);
    expect(d.follower.frame).toBe(0);
    expect(d.frames.size).toBe(0);
    expect(d.written.at(-1)).toBe("1.000");
    expect(t).toBeLessThan(1000 + 60 * 7);
  });

  it("settles a steady 0.5 at an opening of 0.660", () => {
    const d = fakeDisplay();
    let t = 1000;
    for (let i = 0; i < 100; i++) {
      d.follower.setTarget(0.5);
      d.frame((t += 33));
    }
    expect(d.written.at(-1)).toBe("0.660");
    expect(d.frames.size).toBe(0);
  });

  it("keeps one frame pending however many levels arrive, and the last one wins", () => {
    const d = fakeDisplay();
    d.follower.setTarget(0.2);
    d.follower.setTarget(0.9);
    d.follower.setTarget(0.4);
    expect(d.frames.size).toBe(1);
    d.frame(1030);
    expect(d.follower.target).toBe(0.4);
    expect(d.follower.shown).toBeCloseTo(0.4 * (1 - Math.exp(-30 / 60)), 6);
  });

  it("does not move on a frame earlier than the last step", () => {
    const d = fakeDisplay();
    d.follower.setTarget(1);
    d.frame(1050);
    const shown = d.follower.shown;
    d.frame(1040);
    expect(d.follower.shown).toBe(shown);
    expect(d.written.at(-1)).toBe(d.written.at(-2));
  });

  it("writes three decimals, 0.000 when closed", () => {
    const d = fakeDisplay();
    d.follower.setTarget(0);
    d.frame(1016);
    expect(d.written).toEqual(["0.000"]);
  });

  it("drops its pending frame when stopped", () => {
    const d = fakeDisplay();
    d.follower.setTarget(1);
    d.follower.stop();
    expect(d.frames.size).toBe(0);
    expect(d.written).toEqual([]);
  });
});

describe("durationMs", () => {
  it.each([
    ["60ms", 60],
    [".18s", 180],
    [" 0.36s ", 360],
    ["1.6S", 1600],
    ["", 7],
    ["fast", 7],
    ["0ms", 7],
  ])("%j", (token, ms) => {
    expect(durationMs(token, 7)).toBe(ms);
  });
});

describe("followVoice", () => {
  function fakeEvents() {
    const handlers = new Map<string, (event: { payload: unknown }) => void>();
    let ended = 0;
    const listen = (event: string, handler: (event: { payload: unknown }) => void) => {
      handlers.set(event, handler);
      return Promise.resolve(() => {
        handlers.delete(event);
        ended++;
      });
    };
    return { listen, handlers, ended: () => ended };
  }

  it("follows voice-level while active and eases shut when it ends", async () => {
    const d = fakeDisplay();
    const events = fakeEvents();
    const end = followVoice(d.follower, events.listen, false);
    await Promise.resolve();
    events.handlers.get("voice-level")!({ payload: 0.8 });
    expect(d.follower.target).toBe(0.8);
    end();
    await Promise.resolve();
    expect(events.handlers.size).toBe(0);
    expect(events.ended()).toBe(1);
    expect(d.follower.target).toBe(0);
  });

  it("ends a subscription that arrives after the end", async () => {
    const d = fakeDisplay();
    const events = fakeEvents();
    const end = followVoice(d.follower, events.listen, false);
    end();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(events.ended()).toBe(1);
    expect(events.handlers.size).toBe(0);
  });

  it("subscribes to nothing and writes nothing under reduced motion", async () => {
    const d = fakeDisplay();
    const events = fakeEvents();
    const end = followVoice(d.follower, events.listen, true);
    end();
    await Promise.resolve();
    expect(events.handlers.size).toBe(0);
    expect(d.frames.size).toBe(0);
    expect(d.written).toEqual([]);
  });
});
