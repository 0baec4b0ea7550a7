// The settings and onboarding views' copy of the program's state: read at start, and read again
// whenever the program says it changed, on every dictation status change and whenever the user
// comes back to the window.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "./bridge";
import { errorText, type StateSnapshot } from "./state";

export function useAppState() {
  const [state, setState] = useState<StateSnapshot | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const live = useRef(true);

  const reload = useCallback(async () => {
    try {
      const snapshot = await invoke<StateSnapshot>("get_state");
      if (!live.current) return;
      setState(snapshot);
      setLoadError(null);
    } catch (error) {
      if (live.current) setLoadError(errorText(error));
    }
  }, []);

  useEffect(() => {
    live.current = true;
    const stops: Array<() => unknown> = [];
    const end = (stop: () => unknown) => {
      Promise.resolve()
        .then(stop)
        .catch(() => {});
    };
    void reload();
    for (const event of ["state-changed", "status"]) {
      listen(event, () => void reload()).then(
        (stop) => (live.current ? stops.push(stop) : end(stop)),
        () => {},
      );
    }
    const onFocus = () => void reload();
    window.addEventListener("focus", onFocus);
    return () => {
      live.current = false;
      window.removeEventListener("focus", onFocus);
      stops.forEach(end);
    };
  }, [reload]);

  return { state, setState, loadError, reload };
}
