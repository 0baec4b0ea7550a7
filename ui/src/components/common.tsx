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
// next key would go nowhere. `holdFocus` notes the control that has the focus as a command
// starts and gives back a function to call once the command has answered and busy is cleared:
// after the render that enables the controls again (renders run before any timer), the control
// gets the focus back, or, while it stays disabled (a "Save" with nothing left to save), the
// first enabled field of its row; unless the user has put the focus somewhere else meanwhile.
// Done here rather than in an effect: an answer that comes within a frame would re-render the
// component before its effects ran, and the effect of that render would be lost.
export function holdFocus(): () => void {
  const active = document.activeElement;
  const control = active instanceof HTMLElement && active !== document.body ? active : null;
  return () => {
    if (!control) return;
    window.setTimeout(() => {
      const now = document.activeElement;
      if (!control.isConnected || (now && now !== document.body && now !== control)) return;
      const target = (control as HTMLInputElement).disabled
        ? control.closest(".row")?.querySelector<HTMLElement>("input:not(:disabled), select:not(:disabled)")
        : control;
      target?.focus();
    }, 0);
  };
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
  const run = useCallback(async <T,>(call: () => Promise<T>, onDone?: (result: T) => void) => {
    const giveFocusBack = holdFocus();
    setBusy(true);
    setMessage(null);
    try {
      const result = await call();
      if (live.current) onDone?.(result);
    } catch (error) {
      if (live.current) setMessage(errorText(error));
    } finally {
      if (live.current) {
        setBusy(false);
        giveFocusBack();
      }
    }
  }, []);
  return { busy, message, setMessage, run };
}
