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

// A control disabled while its command runs drops the keyboard focus to the document, and the
// next key would go nowhere. `hold` notes the control that has the focus as a command starts;
// once `busy` is cleared and the controls are enabled again, it gets the focus back (or, while
// it stays disabled, the first enabled field of its row: a "Save" with nothing left to save),
// unless the user has put the focus somewhere else meanwhile.
export function useFocusReturn(busy: boolean) {
  const held = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (busy) return;
    const control = held.current;
    held.current = null;
    if (!control?.isConnected) return;
    const now = document.activeElement;
    if (now && now !== document.body && now !== control) return;
    const enabled = !(control as HTMLInputElement).disabled;
    const target = enabled
      ? control
      : control.closest(".row")?.querySelector<HTMLElement>("input:not(:disabled), select:not(:disabled)");
    target?.focus();
  }, [busy]);
  return useCallback(() => {
    const now = document.activeElement;
    held.current = now instanceof HTMLElement && now !== document.body ? now : null;
  }, []);
}

// One command at a time from one control: `run` sets busy and clears the message, awaits the
// call, hands a result to `onDone`, shows a failure as text, and clears busy in every case; the
// control that had the focus has it again afterwards.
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
  const hold = useFocusReturn(busy);
  const run = useCallback(async <T,>(call: () => Promise<T>, onDone?: (result: T) => void) => {
    hold();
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
