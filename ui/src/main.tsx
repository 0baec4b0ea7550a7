import { render } from "preact";
import { App } from "./App";
import { windowLabel } from "./bridge";
import { keepInView } from "./inView";
import { keepsNativeMenu } from "./view";
import "./styles.css";

// Start of the page: label first, then the root attribute the style sheet keys on, then the
// context-menu rule, then the view (whose renders keep the focused control and new alerts in
// view).
const label = windowLabel();
document.documentElement.dataset.window = label;
document.addEventListener("contextmenu", (event) => {
  if (!keepsNativeMenu(event.target)) event.preventDefault();
});
keepInView();
render(<App label={label} />, document.getElementById("root")!);
