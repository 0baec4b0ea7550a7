// The first-run window: input access (only when missing), sign-in and a try-it box, with one
// footer button that ends onboarding at any step.
import { useEffect, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { invoke } from "../bridge";
import { Bird } from "../components/Bird";
import { HoldIntro, Key, Lockup, useCommand } from "../components/common";
import { Check, ChevronRight, CircleAlert, CircleDashed, Copy } from "../components/Icons";
import { SignInForm } from "../components/SignInForm";
import { useBeak } from "../components/useBeak";
import { accessTitle, needsAccess as needsAccessOf, stepPlan, tryStatusText } from "../onboarding";
import { errorText, keyLabel, type StateSnapshot, type StatusState } from "../state";
import { useAppState } from "../useAppState";

type OnChange = (state: StateSnapshot) => void;

const POLL_MS = 3000;

export function OnboardingView() {
  const { state, setState, loadError, reload } = useAppState();
  const needsAccess = needsAccessOf(state);
  const [sawAccessStep, setSawAccessStep] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [finishError, setFinishError] = useState<string | null>(null);
  const [tried, setTried] = useState(false);

  useEffect(() => {
    if (needsAccess) setSawAccessStep(true);
  }, [needsAccess]);

  // Notices access granted outside the page, such as by the command run in a terminal.
  useEffect(() => {
    if (!needsAccess) return;
    const timer = window.setInterval(() => void reload(), POLL_MS);
    return () => window.clearInterval(timer);
  }, [needsAccess, reload]);

  if (!state) {
    return <main class="window onboarding">{loadError !== null && <p class="window-error">{loadError}</p>}</main>;
  }

  const plan = stepPlan(needsAccess, state.email !== null, sawAccessStep || needsAccess, tried);
  const finish = async () => {
    setFinishing(true);
    try {
      await invoke("finish_onboarding");
    } catch (error) {
      setFinishError(errorText(error));
      setFinishing(false);
    }
  };

  return (
    <main class="window onboarding">
      <div class="window-body">
        <header class="onboarding-head">
          <Lockup />
        </header>
        {plan.shown === "access" && <AccessStep state={state} onChange={setState} />}
        {plan.shown === "sign-in" && <SignInStep state={state} onChange={setState} first={!(sawAccessStep || needsAccess)} />}
        {plan.shown === "try" && <TryStep state={state} onTried={setTried} />}
        {!state.permissions.supported && <p class="lead">Push-to-talk isn't available on this system yet.</p>}
        {finishError !== null && (
          <p class="form-error" role="alert">
            <CircleAlert />
            <span>{finishError}</span>
          </p>
        )}
      </div>
      <footer class="window-footer">
        <p class="step-count">
          Step {plan.step} of {plan.total}
        </p>
        <button type="button" class={plan.primary ? "primary" : "quiet"} disabled={finishing} onClick={() => void finish()}>
          {plan.button}
        </button>
      </footer>
    </main>
  );
}

function AccessRow({
  ok,
  title,
  action,
  children,
}: {
  ok: boolean;
  title: string;
  action?: ComponentChildren;
  children?: ComponentChildren;
}) {
  const standing = ok ? ": ready" : ": not ready yet";
  // Named in so many words: a name taken from the content puts a space before the colon of the
  // hidden part, which lies outside the line of the title.
  return (
    <li class="access-row" role="listitem" aria-label={title + standing} data-ok={ok ? "" : undefined}>
      {ok ? <Check class="ok" /> : <CircleDashed />}
      <div class="access-text">
        <p class="access-title">
          {title}
          <span class="visually-hidden">{standing}</span>
        </p>
        {children}
      </div>
      {action}
    </li>
  );
}

function AccessStep({ state, onChange }: { state: StateSnapshot; onChange: OnChange }) {
  const { permissions } = state;
  const { busy, message, setMessage, run } = useCommand();
  const disclosure = useRef<HTMLDetailsElement>(null);
  const key = keyLabel(state);

  // Open when the setup cannot run from here, closed when it can; the user may change it between.
  useEffect(() => {
    if (disclosure.current) disclosure.current.open = !permissions.can_run_setup;
  }, [permissions.can_run_setup, permissions.setup_command !== null]);

  const grant = () =>
    run(
      () => invoke<StateSnapshot>("run_permission_setup"),
      (snapshot) => {
        onChange(snapshot);
        if (!snapshot.permissions.ready) {
          setMessage("Access was granted, but this login hasn't picked it up yet. Log out and back in.");
        }
      },
    );

  return (
    <section class="step access" aria-labelledby="access-heading">
      <h1 id="access-heading">Welcome to Tirva</h1>
      <p class="lead">
        <HoldIntro state={state} /> It needs your permission first, and your computer will ask for your password
        once.
      </p>
      {/* Without list marks WebKit takes a list for a plain group unless it is told. */}
      <ul class="access-list" role="list">
        <AccessRow ok={permissions.keyboards > 0} title={accessTitle(permissions.keyboards, key)} />
        <AccessRow ok={permissions.can_type} title="Type into other apps" />
      </ul>
      {permissions.can_run_setup && (
        <button type="button" class="primary" disabled={busy} onClick={() => void grant()}>
          {busy ? "Waiting for your password…" : "Grant access"}
        </button>
      )}
      {!permissions.can_run_setup && !permissions.setup_command && (
        <p class="lead">Install Tirva from the .deb or .rpm package to set this up.</p>
      )}
      <p class="form-error" role="status" hidden={message === null}>
        {message !== null && (
          <>
            <CircleAlert />
            <span>{message}</span>
          </>
        )}
      </p>
      {permissions.setup_command && (
        <details class="disclosure" ref={disclosure}>
          <summary>
            <ChevronRight />
            Advanced
          </summary>
          <SetupCommand command={permissions.setup_command} />
        </details>
      )}
    </section>
  );
}

function SetupCommand({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(command);
    } catch {
      field.current?.select();
      document.execCommand("copy");
    }
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), 2000);
  };

  return (
    <div class="setup-command">
      <label for="setup-command">Or run this in a terminal:</label>
      <div class="setup-command-row">
        <input
          id="setup-command"
          class="command-field"
          type="text"
          readOnly
          spellcheck={false}
          value={command}
          onFocus={(event) => event.currentTarget.select()}
        />
        <button type="button" onClick={() => void copy()}>
          {copied ? <Check /> : <Copy />}
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
    </div>
  );
}

function SignInStep({ state, onChange, first }: { state: StateSnapshot; onChange: OnChange; first: boolean }) {
  return (
    <section class="step sign-in-step" aria-labelledby="sign-in-heading">
      <h1 id="sign-in-heading">{first ? "Welcome to Tirva" : "Sign in to start"}</h1>
      {first && (
        <p class="lead">
          <HoldIntro state={state} />
        </p>
      )}
      <SignInForm onChange={onChange} autoFocus />
    </section>
  );
}

function TryStep({ state, onTried }: { state: StateSnapshot; onTried: (tried: boolean) => void }) {
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(true);
  const [heardListening, setHeardListening] = useState(false);
  const [finishedEmpty, setFinishedEmpty] = useState(false);
  const previous = useRef<StatusState | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const status = state.status;
  const beak = useBeak(status.state === "listening");

  useEffect(() => {
    const now = status.state;
    if (now === "listening") {
      setHeardListening(true);
      setFinishedEmpty(false);
    } else if (now === "idle" && (previous.current === "listening" || previous.current === "transcribing")) {
      setFinishedEmpty(true);
    }
    previous.current = now;
  }, [status.state]);

  // Only changes are reported: a step shown again starts unsuccessful without undoing `tried`.
  const success = heardListening && text.trim() !== "";
  const reported = useRef(false);
  useEffect(() => {
    if (reported.current === success) return;
    reported.current = success;
    onTried(success);
  }, [success]);

  // The transcript is typed into whatever has the focus: keep it in the box.
  useEffect(() => {
    box.current?.focus();
    const onFocus = () => box.current?.focus();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);

  return (
    <section class="step try" aria-labelledby="try-heading">
      <div class="try-head">
        <Bird pose="firstRun" className="try-bird" birdRef={beak} />
        <div>
          <h1 id="try-heading">Try it here</h1>
          <p class="lead">
            Hold <Key label={keyLabel(state)} />, say a sentence, and let go.
          </p>
        </div>
      </div>
      <textarea
        ref={box}
        class="try-box"
        aria-label="Your words land here"
        placeholder="Your words land here."
        spellcheck={false}
        data-filled={success ? "" : undefined}
        value={text}
        onInput={(event) => setText(event.currentTarget.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
      />
      <p class="try-status" role="status" data-error={status.state === "error" ? "" : undefined}>
        {tryStatusText(status, success, finishedEmpty && text.trim() === "", focused)}
      </p>
    </section>
  );
}
