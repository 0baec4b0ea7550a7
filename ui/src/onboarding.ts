// The onboarding view's rules: which step shows, how the footer counts and names its button,
// and the try-it step's status line.
import type { StateSnapshot, Status } from "./state";

export type StepName = "access" | "sign-in" | "try";

export interface StepPlan {
  shown: StepName;
  step: number;
  total: number;
  button: "Skip for now" | "Sign in later" | "Try it later" | "Done";
  primary: boolean;
}

export function needsAccess(state: StateSnapshot | null): boolean {
  return !!state && state.permissions.supported && !state.permissions.ready;
}

export function stepPlan(needs: boolean, signedIn: boolean, sawAccessStep: boolean, tried: boolean): StepPlan {
  const total = sawAccessStep || needs ? 3 : 2;
  if (needs) return { shown: "access", step: 1, total, button: "Skip for now", primary: false };
  if (!signedIn) return { shown: "sign-in", step: total - 1, total, button: "Sign in later", primary: false };
  return { shown: "try", step: total, total, button: tried ? "Done" : "Try it later", primary: tried };
}

export function accessTitle(keyboards: number, key: string): string {
  if (keyboards === 0) return `Read the ${key} key`;
  return `Reading the ${key} key (${keyboards} ${keyboards === 1 ? "keyboard" : "keyboards"})`;
}

export function tryStatusText(status: Status, success: boolean, nothingCame: boolean, focused: boolean): string {
  switch (status.state) {
    case "listening":
      return "Listening…";
    case "transcribing":
      return "Transcribing…";
    case "error":
      return status.message ?? "";
    default:
      if (!focused) return "Click the box first, so your words land there.";
      if (success) return "That's it. Tirva types like this in any app.";
      if (nothingCame) return "Nothing came through. Hold the key while you speak.";
      return "";
  }
}
