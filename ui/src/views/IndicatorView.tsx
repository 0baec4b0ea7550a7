// The status pill of the indicator window: the bird and "Listening…", "Transcribing…" or the
// error message. The native side shows, places and hides the window; this only draws the pill.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { Bird } from "../components/Bird";
import { useBeak } from "../components/useBeak";
import type { StateSnapshot, Status } from "../state";

export function IndicatorView() {
  const [status, setStatus] = useState<Status>({ state: "idle" });
  // Counted as the statuses come, not as they are drawn: idle and the next status can come in one
  // task (a press right after the last text was typed), and then idle is never drawn, so the
  // style sheet alone would never see the pill leave idle.
  const [shows, setShows] = useState(0);
  const received = useRef<Status["state"]>("idle");
  const heardEvent = useRef(false);
  const pill = useRef<HTMLDivElement>(null);
  const beak = useBeak(status.state === "listening");

  const receive = (next: Status) => {
    if (received.current === "idle" && next.state !== "idle") setShows((n) => n + 1);
    received.current = next.state;
    setStatus(next);
  };

  // Restarts the entrance on the same element: the pill is the live region, and a new element
  // could lose what a screen reader was about to announce. Without the entrance in the style
  // (reduced motion) there is nothing to restart.
  useLayoutEffect(() => {
    const element = pill.current;
    if (!shows || !element) return;
    element.style.animationName = "none";
    void getComputedStyle(element).animationName; // the style must see it gone to start it anew
    element.style.animationName = "";
  }, [shows]);

  useEffect(() => {
    let live = true;
    let stop: (() => unknown) | null = null;
    listen<Status>("status", (event) => {
      heardEvent.current = true;
      if (live) receive(event.payload);
    }).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else void Promise.resolve().then(unlisten).catch(() => {});
      },
      () => {},
    );
    // The first read only fills in until the first event: an event that came first is newer.
    invoke<StateSnapshot>("get_state").then(
      (snapshot) => {
        if (live && !heardEvent.current && snapshot?.status) receive(snapshot.status);
      },
      () => {},
    );
    return () => {
      live = false;
      if (stop) void Promise.resolve().then(stop).catch(() => {});
    };
  }, []);

  const state = status.state;
  return (
    <div class="pill" ref={pill} data-state={state} role="status" aria-live="polite">
      <Bird pose={state === "idle" ? "listening" : state} className="pill-bird" birdRef={beak} />
      {state === "error" ? (
        <p class="pill-error">{status.message ?? ""}</p>
      ) : (
        <div class="pill-text">
          <p data-for="listening">Listening…</p>
          <p data-for="transcribing">Transcribing…</p>
        </div>
      )}
    </div>
  );
}
