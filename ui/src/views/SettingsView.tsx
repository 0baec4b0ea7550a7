// The settings window: what needs fixing, the account, the dictation preferences, the server
// address and the outcome of the last change. Every change goes to the program at once; the
// snapshot it answers with becomes the new state.
import type { ComponentChild } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { holdFocus, Lockup, Key, useCommand } from "../components/common";
import {
  ChevronDown,
  ChevronRight,
  CircleUser,
  Keyboard,
  Languages,
  Power,
  TriangleAlert,
} from "../components/Icons";
import { SignInForm } from "../components/SignInForm";
import { hotkeyOptions, languageOptions, problemsFor, saveArgs, type Option, type SettingsChanges } from "../settings";
import { errorText, keyLabel, type StateSnapshot } from "../state";
import { useAppState } from "../useAppState";

type OnChange = (state: StateSnapshot) => void;

export function SettingsView() {
  const { state, setState, loadError } = useAppState();
  const [footer, setFooter] = useState<{ ok: boolean; text: string } | null>(null);

  if (!state) {
    return <main class="window settings">{loadError !== null && <p class="window-error">{loadError}</p>}</main>;
  }
  return (
    <main class="window settings">
      <div class="window-body">
        <header class="settings-head">
          <h1 class="visually-hidden">Tirva settings</h1>
          <Lockup />
          <p class="hold-line">
            Hold <Key label={keyLabel(state)} /> to talk
          </p>
        </header>
        <Notices state={state} />
        <AccountSection state={state} onChange={setState} />
        <Preferences state={state} onChange={setState} onMessage={setFooter} />
      </div>
      <footer class="window-footer">
        <p class="version">Version {state.version}</p>
        <p class="footer-message" role="status" data-ok={footer ? String(footer.ok) : undefined}>
          {footer?.text ?? ""}
        </p>
      </footer>
    </main>
  );
}

function Notices({ state }: { state: StateSnapshot }) {
  const { permissions } = state;
  const problems = permissions.supported ? problemsFor(permissions, keyLabel(state)) : [];
  return (
    <>
      {state.microphone_error ? (
        <div class="notice" role="alert">
          <TriangleAlert />
          <div class="notice-text">
            <p>{state.microphone_error}</p>
          </div>
        </div>
      ) : null}
      {problems.length > 0 && (
        <div class="notice">
          <TriangleAlert />
          <div class="notice-text">
            {problems.map((line) => (
              <p key={line}>{line}</p>
            ))}
          </div>
          <button type="button" class="primary" onClick={() => invoke("open_onboarding").catch(() => {})}>
            Fix this
          </button>
        </div>
      )}
      {!permissions.supported && (
        <div class="notice">
          <TriangleAlert />
          <div class="notice-text">
            <p>Push-to-talk isn't available on this system yet.</p>
          </div>
        </div>
      )}
    </>
  );
}

function AccountSection({ state, onChange }: { state: StateSnapshot; onChange: OnChange }) {
  const { busy, message, run } = useCommand();
  const signedIn = state.email !== null;
  const section = useRef<HTMLElement>(null);
  // Signing in or out replaces the controls that had the focus: the focus goes on to "Sign out"
  // after a sign-in, and to the section itself after a sign-out (the form that appears takes no
  // focus of its own; the next Tab reaches its first field), never to nowhere. Only while it was
  // in this section: a change from elsewhere (another window, the tray) moves no focus.
  const focusInside = useRef(false);
  // After every render, not on a change of `signedIn` alone: a render that follows within a
  // frame would drop the effect of the one before it.
  const shown = useRef(signedIn);
  useEffect(() => {
    if (shown.current === signedIn) return;
    shown.current = signedIn;
    const now = document.activeElement;
    if (!focusInside.current || (now && now !== document.body)) return;
    (signedIn ? section.current?.querySelector<HTMLElement>("button") : section.current)?.focus();
  });
  return (
    <section
      class="section"
      aria-labelledby="account-heading"
      tabIndex={-1}
      ref={section}
      onFocusIn={() => (focusInside.current = true)}
      onFocusOut={(event) => {
        // A control that goes away takes the focus with it and names no next one.
        const next = event.relatedTarget as Node | null;
        if (next && !section.current?.contains(next)) focusInside.current = false;
      }}
    >
      <h2 id="account-heading">Account</h2>
      {state.email !== null ? (
        <>
          <div class="rows">
            <div class="row">
              <CircleUser />
              <span class="row-label account-email" title={state.email}>
                {state.email}
              </span>
              <button type="button" disabled={busy} onClick={() => void run(() => invoke<StateSnapshot>("sign_out"), onChange)}>
                Sign out
              </button>
            </div>
          </div>
          {message !== null && (
            <p class="form-error" role="alert">
              {message}
            </p>
          )}
        </>
      ) : (
        <SignInForm onChange={onChange} />
      )}
    </section>
  );
}

function Preferences({
  state,
  onChange,
  onMessage,
}: {
  state: StateSnapshot;
  onChange: OnChange;
  onMessage: (message: { ok: boolean; text: string } | null) => void;
}) {
  const [saving, setSaving] = useState(false);
  const stored = state.settings.backend_url;
  const [serverText, setServerText] = useState(stored);
  const clearTimer = useRef<number | undefined>(undefined);

  useEffect(() => setServerText(stored), [stored]);
  useEffect(() => () => window.clearTimeout(clearTimer.current), []);

  // The one runner of every preference change; the footer shows how it went.
  const change = async (call: () => Promise<StateSnapshot>) => {
    window.clearTimeout(clearTimer.current);
    const giveFocusBack = holdFocus();
    setSaving(true);
    onMessage(null);
    try {
      onChange(await call());
      onMessage({ ok: true, text: "Saved" });
      clearTimer.current = window.setTimeout(() => onMessage(null), 2000);
    } catch (error) {
      onMessage({ ok: false, text: errorText(error) });
    } finally {
      setSaving(false);
      giveFocusBack();
    }
  };
  const save = (changes: SettingsChanges) =>
    change(() => invoke<StateSnapshot>("save_settings", saveArgs(state, changes)));

  // The controls show the stored values only: a choice shows once the answer holds it.
  const pick = (event: Event, storedValue: string, changes: (value: string) => SettingsChanges) => {
    const select = event.currentTarget as HTMLSelectElement;
    const value = select.value;
    select.value = storedValue;
    void save(changes(value));
  };

  return (
    <>
      <section class="section" aria-labelledby="dictation-heading">
        <h2 id="dictation-heading">Dictation</h2>
        <div class="rows">
          <SelectRow
            id="hotkey"
            icon={<Keyboard />}
            label="Push-to-talk key"
            value={state.settings.hotkey}
            options={hotkeyOptions(state)}
            disabled={saving}
            onChange={(event) => pick(event, state.settings.hotkey, (hotkey) => ({ hotkey }))}
          />
          <SelectRow
            id="language"
            icon={<Languages />}
            label="Language you speak"
            value={state.settings.language}
            options={languageOptions(state.settings.language)}
            disabled={saving}
            onChange={(event) => pick(event, state.settings.language, (language) => ({ language }))}
          />
          <div class="row">
            <Power />
            <label class="row-label" for="start-at-login">
              Start Tirva when you log in
            </label>
            <input
              id="start-at-login"
              class="switch"
              type="checkbox"
              role="switch"
              checked={state.start_at_login}
              disabled={saving}
              onChange={(event) => {
                const enabled = event.currentTarget.checked;
                event.currentTarget.checked = state.start_at_login;
                void change(() => invoke<StateSnapshot>("set_start_at_login", { enabled }));
              }}
            />
          </div>
        </div>
      </section>
      <details class="disclosure">
        <summary>
          <ChevronRight />
          Advanced
        </summary>
        <form
          class="server-form"
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            if (!saving && serverText !== stored) void save({ backendUrl: serverText });
          }}
        >
          <div class="rows">
            <div class="row row-field">
              <label class="row-label" for="backend-url">
                Server
              </label>
              <input
                id="backend-url"
                type="url"
                inputMode="url"
                spellcheck={false}
                aria-describedby="backend-url-hint"
                value={serverText}
                onInput={(event) => setServerText(event.currentTarget.value)}
              />
              <button type="submit" disabled={saving || serverText === stored}>
                Save
              </button>
            </div>
            <p class="row-hint" id="backend-url-hint">
              Changing the server signs you out.
            </p>
          </div>
        </form>
      </details>
    </>
  );
}

function SelectRow(props: {
  id: string;
  icon: ComponentChild;
  label: string;
  value: string;
  options: Option[];
  disabled: boolean;
  onChange: (event: Event) => void;
}) {
  return (
    <div class="row">
      {props.icon}
      <label class="row-label" for={props.id}>
        {props.label}
      </label>
      <span class="select">
        <select id={props.id} value={props.value} disabled={props.disabled} onChange={props.onChange}>
          {props.options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <ChevronDown />
      </span>
    </div>
  );
}
