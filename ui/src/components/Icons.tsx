// The twelve line icons, at 16 px with a constant 2 px stroke, hidden from assistive technology.
import type { LucideIcon } from "lucide-preact";
import {
  Check as CheckIcon,
  ChevronDown as ChevronDownIcon,
  ChevronRight as ChevronRightIcon,
  CircleAlert as CircleAlertIcon,
  CircleDashed as CircleDashedIcon,
  CircleUser as CircleUserIcon,
  Copy as CopyIcon,
  ExternalLink as ExternalLinkIcon,
  Keyboard as KeyboardIcon,
  Languages as LanguagesIcon,
  Power as PowerIcon,
  TriangleAlert as TriangleAlertIcon,
} from "lucide-preact";

function line(Shape: LucideIcon, name: string) {
  const Icon = ({ class: className }: { class?: string }) => (
    <Shape
      size={16}
      absoluteStrokeWidth
      strokeWidth={2}
      aria-hidden="true"
      class={["icon", `icon-${name}`, className].filter(Boolean).join(" ")}
    />
  );
  return Icon;
}

export const Check = line(CheckIcon, "check");
export const ChevronDown = line(ChevronDownIcon, "chevron-down");
export const ChevronRight = line(ChevronRightIcon, "chevron-right");
export const CircleAlert = line(CircleAlertIcon, "circle-alert");
export const CircleDashed = line(CircleDashedIcon, "circle-dashed");
export const CircleUser = line(CircleUserIcon, "circle-user");
export const Copy = line(CopyIcon, "copy");
export const ExternalLink = line(ExternalLinkIcon, "external-link");
export const Keyboard = line(KeyboardIcon, "keyboard");
export const Languages = line(LanguagesIcon, "languages");
export const Power = line(PowerIcon, "power");
export const TriangleAlert = line(TriangleAlertIcon, "triangle-alert");
