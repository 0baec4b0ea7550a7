// The status pill of the indicator window: the bird and "Listening…", "Transcribing…" or the
// error message. The native side shows, places and hides the window; this only draws the pill.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { Bird } from "../components/Bird";
import { useBeak } from "../components/useBeak";
import type { StateSnapshot, Status } from "../state";

export function IndicatorView() {
  const [status, setStatus] = useState<Status>({ state: "idle" });
  const heardEvent = useRef(false);
  const beak = useBeak(status.state === "listening");

  useEffect(() => {
    let live = true;
    let stop: (() => unknown) | null = null;
    listen<Status>("status", (event) => {
      heardEvent.current = true;
      if (live) setStatus(event.payload);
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
        if (live && !heardEvent.current && snapshot?.status) setStatus(snapshot.status);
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
    <div class="pill" data-state={state} role="status" aria-live="polite">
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
