import { viewFor } from "./view";

// Placeholder views until the views themselves are built; each names itself so that a window
// shows which view it chose.
export function App({ label }: { label: string }) {
  const view = viewFor(label);
  return (
    <main class={view === "indicator" ? "pill" : "window"} data-view={view}>
      {view === "indicator" ? null : <div class="lockup" role="img" aria-label="Tirva" />}
    </main>
  );
}
