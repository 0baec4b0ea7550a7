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
        <label class="row row-field">
          <span class="row-label">Email</span>
          <input
            id="email"
            type="email"
            autoComplete="username"
            spellcheck={false}
            ref={emailField}
            value={email}
            onInput={(event) => setEmail(event.currentTarget.value)}
          />
        </label>
        <label class="row row-field">
          <span class="row-label">Password</span>
          <input
            id="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onInput={(event) => setPassword(event.currentTarget.value)}
          />
        </label>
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
