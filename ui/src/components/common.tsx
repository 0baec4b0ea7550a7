// Small pieces every view shares: the logo lockup, a key drawn as a keyboard key, the hold
// introduction, and the command runner (busy flag, message in place).
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorText, keyLabel, type StateSnapshot } from "../state";

export function Lockup() {
  return <div class="lockup" role="img" aria-label="Tirva" />;
}

export function Key({ label }: { label: string }) {
  return <kbd class="key">{label}</kbd>;
}

export function HoldIntro({ state }: { state: StateSnapshot }) {
  return (
    <>
      Hold <Key label={keyLabel(state)} /> and talk. Let go, and Tirva types what you said into the app
      you're using.
    </>
  );
}

// One command at a time from one control: `run` sets busy and clears the message, awaits the
// call, hands a result to `onDone`, shows a failure as text, and clears busy in every case.
export function useCommand() {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const run = useCallback(async <T,>(call: () => Promise<T>, onDone?: (result: T) => void) => {
    setBusy(true);
    setMessage(null);
    try {
      const result = await call();
      if (live.current) onDone?.(result);
    } catch (error) {
      if (live.current) setMessage(errorText(error));
    } finally {
      if (live.current) setBusy(false);
    }
  }, []);
  return { busy, message, setMessage, run };
}
