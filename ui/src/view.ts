// Which view a window shows, chosen by the label of its own window, and which right-clicks keep
// the web view's own menu.
export type ViewName = "indicator" | "onboarding" | "settings";

export function viewFor(label: string): ViewName {
  if (label === "indicator") return "indicator";
  if (label === "onboarding") return "onboarding";
  return "settings";
}

// Text fields keep their native menu (copy, paste); everything else shows none.
export function keepsNativeMenu(target: EventTarget | null): boolean {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return typeof tag === "string" && (tag.toUpperCase() === "INPUT" || tag.toUpperCase() === "TEXTAREA");
}
