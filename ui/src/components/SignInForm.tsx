// The sign-in form of the settings view and of the onboarding's sign-in step.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { errorText, type StateSnapshot } from "../state";
import { useCommand } from "./common";
import { CircleAlert, ExternalLink } from "./Icons";

export function SignInForm({
  onChange,
  autoFocus = false,
}: {
  onChange: (state: StateSnapshot) => void;
  autoFocus?: boolean;
}) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const { busy, message, setMessage, run } = useCommand();
  const emailField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (autoFocus) emailField.current?.focus();
  }, [autoFocus]);

  const submit = (event: Event) => {
    event.preventDefault();
    if (busy) return;
    if (email.trim() === "" || password === "") {
      setMessage("Enter your email and password.");
      return;
    }
    void run(() => invoke<StateSnapshot>("sign_in", { email, password }), onChange);
  };

  const signUp = async () => {
    setMessage(null);
    try {
      await invoke("open_signup");
    } catch (error) {
      setMessage(errorText(error));
    }
  };

  return (
    <form class="sign-in" noValidate onSubmit={submit}>
      <div class="rows">
        {/* Labels beside their fields, not around them: a field inside its label would take in
            its own typed value as part of its name. */}
        <div class="row row-field">
          <label class="row-label" for="email">
            Email
          </label>
          <input
            id="email"
            type="email"
            autoComplete="username"
            spellcheck={false}
            ref={emailField}
            value={email}
            onInput={(event) => setEmail(event.currentTarget.value)}
          />
        </div>
        <div class="row row-field">
          <label class="row-label" for="password">
            Password
          </label>
          <input
            id="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onInput={(event) => setPassword(event.currentTarget.value)}
          />
        </div>
      </div>
      {message !== null && (
        <p class="form-error" role="alert">
          <CircleAlert />
          <span>{message}</span>
        </p>
      )}
      <div class="form-actions">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? "Signing in…" : "Sign in"}
        </button>
        <button type="button" onClick={() => void signUp()}>
          <ExternalLink />
          Create an account
        </button>
      </div>
    </form>
  );
}
