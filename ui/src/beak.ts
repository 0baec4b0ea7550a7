// The beak follower: eases the bird's beak opening towards the latest voice level, one step per
// display frame, and stops requesting frames once it has arrived, so a closed beak costs nothing.
// Everything it touches (clock, frames, the style property, the level events) is handed in, so
// the arithmetic runs the same under a fake clock as in a web view.

export interface BeakEnv {
  now(): number;
  requestFrame(step: (time: number) => void): number;
  cancelFrame(id: number): void;
  // Writes the "--open" style property of the bird element.
  write(open: string): void;
  // Attack and release time constants, in milliseconds.
  times(): { attack: number; release: number };
}

const SNAP = 0.002;

export class BeakFollower {
  shown = 0;
  target = 0;
  frame = 0;
  last = 0;
  private times: { attack: number; release: number } | null = null;

  constructor(private readonly env: BeakEnv) {}

  setTarget(value: number): void {
    this.target = Number.isFinite(value) ? value : 0;
    // A pending frame picks the new target up; at most one request is ever outstanding.
    if (this.frame === 0) {
      this.last = this.env.now();
      this.frame = this.env.requestFrame(this.step);
    }
  }

  // Drops the pending frame, so nothing is written once the bird has gone.
  stop(): void {
    if (this.frame !== 0) this.env.cancelFrame(this.frame);
    this.frame = 0;
  }

  private readonly step = (time: number): void => {
    this.frame = 0;
    this.times ??= this.env.times();
    const tau = this.target > this.shown ? this.times.attack : this.times.release;
    const elapsed = Math.max(time - this.last, 0);
    this.shown += (this.target - this.shown) * (1 - Math.exp(-elapsed / tau));
    this.last = time;
    if (Math.abs(this.target - this.shown) < SNAP) this.shown = this.target;
    this.env.write(Math.pow(Math.max(this.shown, 0), 0.6).toFixed(3));
    if (this.shown !== this.target) this.frame = this.env.requestFrame(this.step);
  };
}

// A CSS time token in its own unit ("60ms", ".18s") as milliseconds; the fallback when the token
// is missing or unreadable.
export function durationMs(token: string, fallback: number): number {
  const match = /^\s*([0-9]*\.?[0-9]+)\s*(ms|s)\s*$/i.exec(token);
  if (!match) return fallback;
  const value = Number(match[1]) * (match[2].toLowerCase() === "s" ? 1000 : 1);
  return value > 0 ? value : fallback;
}

export type Listen = (
  event: string,
  handler: (event: { payload: unknown }) => void,
) => Promise<() => void>;

// Follows "voice-level" while active. Under reduced motion nothing is subscribed and the beak is
// never touched. Returns the teardown: unsubscribe (also when the subscription is still being
// made) and let the beak ease shut.
export function followVoice(follower: BeakFollower, listen: Listen, reducedMotion: boolean): () => void {
  if (reducedMotion) return () => {};
  let ended = false;
  let unlisten: (() => void) | null = null;
  listen("voice-level", (event) => {
    if (!ended) follower.setTarget(Number(event.payload));
  }).then(
    (stop) => {
      if (ended) stop();
      else unlisten = stop;
    },
    () => {},
  );
  return () => {
    ended = true;
    unlisten?.();
    follower.setTarget(0);
  };
}
