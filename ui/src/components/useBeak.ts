// Attaches the beak follower to a bird element: the returned reference goes to `Bird` as
// `birdRef`; while `active`, the beak follows the voice level.
import { useEffect, useRef } from "preact/hooks";
import { listen } from "../bridge";
import { BeakFollower, durationMs, followVoice } from "../beak";

export function prefersReducedMotion(): boolean {
  return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

export function useBeak(active: boolean) {
  const ref = useRef<HTMLSpanElement>(null);
  const follower = useRef<BeakFollower | null>(null);
  follower.current ??= new BeakFollower({
    now: () => performance.now(),
    requestFrame: (step) => requestAnimationFrame(step),
    cancelFrame: (id) => cancelAnimationFrame(id),
    write: (open) => ref.current?.style.setProperty("--open", open),
    times: () => {
      const style = getComputedStyle(document.documentElement);
      return {
        attack: durationMs(style.getPropertyValue("--beak-attack"), 60),
        release: durationMs(style.getPropertyValue("--beak-release"), 180),
      };
    },
  });

  useEffect(() => {
    if (!active) return;
    return followVoice(follower.current!, listen, prefersReducedMotion());
  }, [active]);

  useEffect(() => () => follower.current?.stop(), []);
  return ref;
}
