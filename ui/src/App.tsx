import { viewFor } from "./view";
import { IndicatorView } from "./views/IndicatorView";
import { OnboardingView } from "./views/OnboardingView";
import { SettingsView } from "./views/SettingsView";

export function App({ label }: { label: string }) {
  switch (viewFor(label)) {
    case "indicator":
      return <IndicatorView />;
    case "onboarding":
      return <OnboardingView />;
    default:
      return <SettingsView />;
  }
}
