// Which view a window shows, chosen by the label of its own window.
export type ViewName = "indicator" | "onboarding" | "settings";

export function viewFor(label: string): ViewName {
  if (label === "indicator") return "indicator";
  if (label === "onboarding") return "onboarding";
  return "settings";
}
