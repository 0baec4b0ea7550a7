// The page's view of the program: the snapshot that `get_state` and every changing command
// return, the dictation status, and the two texts every view derives from them.
export type StatusState = "idle" | "listening" | "transcribing" | "error";

export interface Status {
  state: StatusState;
  message?: string;
}

export interface Settings {
  backend_url: string;
  hotkey: string;
  language: string;
  onboarded: boolean;
  autostart_set: boolean;
}

export interface HotkeyEntry {
  id: string;
  label: string;
}

export interface Permissions {
  supported: boolean;
  keyboards: number;
  can_type: boolean;
  ready: boolean;
  setup_command: string | null;
  can_run_setup: boolean;
  accessibility: boolean | null;
  input_monitoring: boolean | null;
  microphone: string;
}

export interface StateSnapshot {
  settings: Settings;
  email: string | null;
  hotkeys: HotkeyEntry[];
  permissions: Permissions;
  status: Status;
  microphone_error: string | null;
  start_at_login: boolean;
  version: string;
}

// The program's commands reject with a plain message; anything else still gets a readable line.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "Something went wrong.";
}

export function keyLabel(state: Pick<StateSnapshot, "settings" | "hotkeys">): string {
  const hotkey = state.settings.hotkey;
  const entry = state.hotkeys.find((candidate) => candidate.id === hotkey);
  if (entry) return entry.label;
  return hotkey.startsWith("KEY_") ? hotkey.slice(4) : hotkey;
}
