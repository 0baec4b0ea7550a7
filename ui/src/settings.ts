// The settings view's rules: what needs fixing, the spoken-language choices, the options of the
// two drop-downs and the arguments of every save.
import { keyLabel, type Permissions, type StateSnapshot } from "./state";

export const LANGUAGES: ReadonlyArray<{ code: string; label: string }> = [
  { code: "", label: "Detect automatically" },
  { code: "en", label: "English" },
  { code: "ur", label: "Urdu" },
  { code: "hi", label: "Hindi" },
  { code: "ar", label: "Arabic" },
  { code: "bn", label: "Bengali" },
  { code: "zh", label: "Chinese" },
  { code: "nl", label: "Dutch" },
  { code: "fr", label: "French" },
  { code: "de", label: "German" },
  { code: "id", label: "Indonesian" },
  { code: "it", label: "Italian" },
  { code: "ja", label: "Japanese" },
  { code: "ko", label: "Korean" },
  { code: "pl", label: "Polish" },
  { code: "pt", label: "Portuguese" },
  { code: "ru", label: "Russian" },
  { code: "es", label: "Spanish" },
  { code: "sv", label: "Swedish" },
  { code: "tr", label: "Turkish" },
  { code: "uk", label: "Ukrainian" },
];

export function problemsFor(permissions: Permissions, key: string): string[] {
  const lines: string[] = [];
  if (permissions.keyboards === 0) lines.push(`Tirva can't read the ${key} key yet.`);
  if (!permissions.can_type) lines.push("Tirva can't type into other apps yet.");
  if (permissions.microphone !== "granted") lines.push("Tirva can't use the microphone yet.");
  return lines;
}

export interface Option {
  value: string;
  label: string;
}

// The offered keys, and the stored one at the end when it is not among them.
export function hotkeyOptions(state: StateSnapshot): Option[] {
  const options = state.hotkeys.map((entry) => ({ value: entry.id, label: entry.label }));
  if (!options.some((option) => option.value === state.settings.hotkey)) {
    options.push({ value: state.settings.hotkey, label: keyLabel(state) });
  }
  return options;
}

export function languageOptions(stored: string): Option[] {
  const options = LANGUAGES.map((language) => ({ value: language.code, label: language.label }));
  if (!options.some((option) => option.value === stored)) options.push({ value: stored, label: stored });
  return options;
}

export interface SettingsChanges {
  backendUrl?: string;
  hotkey?: string;
  language?: string;
}

// Every save sends all three values: the changed ones and the stored rest.
export function saveArgs(state: StateSnapshot, changes: SettingsChanges) {
  return {
    backendUrl: changes.backendUrl ?? state.settings.backend_url,
    hotkey: changes.hotkey ?? state.settings.hotkey,
    language: changes.language ?? state.settings.language,
  };
}
