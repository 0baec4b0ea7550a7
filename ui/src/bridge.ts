// The window shell's script interface. The shell injects `window.__TIRVA__` into every page before
// the page's own script runs: the window's label, `invoke(command, args)` (a promise of the JSON
// result, rejected with the command's error) and `listen(event, handler)` (a promise of the
// function that ends the subscription).
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface Shell {
  label: string;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __TIRVA__?: Shell;
  }
}

function shell(): Shell {
  const found = window.__TIRVA__;
  if (!found) throw new Error("The window shell's script interface is missing.");
  return found;
}

export function windowLabel(): string {
  return window.__TIRVA__?.label ?? "";
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return shell().invoke<T>(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<() => void> {
  try {
    return shell().listen<T>(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}
