// The focused control and a new alert stay in view. A render can add a whole block above the
// control that has the focus (the sign-in form that a new server address brings, above the
// server field) and push it out of the scrolled body, or add an alert at the end of a long body,
// out of sight. Every batch of renders after the first runs through Preact's render scheduler;
// around each batch this looks at what holds the focus and at the alerts, and afterwards scrolls
// (to the nearest edge) a new or changed alert into view and then the focused control, if the
// batch moved it out. A control the user scrolled away from stays where the user left it.
import { options } from "preact";

const defer = (run: () => void) => void Promise.resolve().then(run);

// Whether all of `element` can be seen: inside the window and inside every box around it that
// clips what overflows.
export function wholeInView(element: Element): boolean {
  const box = element.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return false;
  const inside = (top: number, right: number, bottom: number, left: number) =>
    box.top >= top - 0.5 && box.bottom <= bottom + 0.5 && box.left >= left - 0.5 && box.right <= right + 0.5;
  if (!inside(0, window.innerWidth, window.innerHeight, 0)) return false;
  for (let outer = element.parentElement; outer; outer = outer.parentElement) {
    const style = getComputedStyle(outer);
    if (style.overflowX === "visible" && style.overflowY === "visible") continue;
    const clip = outer.getBoundingClientRect();
    const top = clip.top + outer.clientTop;
    const left = clip.left + outer.clientLeft;
    if (!inside(top, left + outer.clientWidth, top + outer.clientHeight, left)) return false;
  }
  return true;
}

function focusedControl(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

function alerts(): Map<Element, string> {
  return new Map([...document.querySelectorAll('[role="alert"]')].map((alert) => [alert, alert.textContent ?? ""]));
}

const nearest: ScrollIntoViewOptions = { block: "nearest", inline: "nearest" };

export function keepInView() {
  const schedule = options.debounceRendering ?? defer;
  options.debounceRendering = (renderAll) =>
    schedule(() => {
      const focused = focusedControl();
      const focusedWasInView = focused !== null && wholeInView(focused);
      const before = alerts();
      renderAll();
      for (const [alert, text] of alerts()) {
        if (text.trim() !== "" && before.get(alert) !== text) alert.scrollIntoView(nearest);
      }
      if (focusedWasInView && focused === focusedControl() && !wholeInView(focused)) focused.scrollIntoView(nearest);
    });
}
