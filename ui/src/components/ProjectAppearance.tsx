import { Calendar, Camera, Clapperboard, Folder, Layers, Music, Sparkles, type LucideProps } from "lucide-react";
import type { ComponentType } from "react";

export const kAppearanceColors = ["auto", "amber", "rose", "indigo", "blue", "green"] as const;
export const kAppearanceIcons = ["auto", "video", "photo", "hybrid", "event", "music", "folder"] as const;
export type AppearanceColor = (typeof kAppearanceColors)[number];
export type AppearanceIcon = (typeof kAppearanceIcons)[number];

type Look = "amber" | "rose" | "indigo" | "blue" | "green" | "hybrid" | "custom";

const kLooks: Record<Look, { stops: [string, string, string]; shadow: string }> = {
  amber: { stops: ["#F9C866", "#F7AA44 50%", "#EE8C53"], shadow: "rgba(245,138,76,.22)" },
  rose: { stops: ["#FB99B3", "#F082A6 62%", "#E47AA6"], shadow: "rgba(245,125,164,.20)" },
  indigo: { stops: ["#B39BFB", "#A386F5 60%", "#A285EA"], shadow: "rgba(161,129,250,.22)" },
  blue: { stops: ["#7CCFF5", "#63B9E9 62%", "#61AEE0"], shadow: "rgba(93,187,239,.20)" },
  green: { stops: ["#89DAA5", "#69C893 62%", "#6ABA8A"], shadow: "rgba(101,204,147,.20)" },
  hybrid: { stops: ["#F9C264", "#F9A370 65%", "#EE909A"], shadow: "rgba(255,161,106,.20)" },
  custom: { stops: ["#7CCFF5", "#AE97EF 70%", "#A490E6"], shadow: "rgba(172,147,243,.20)" },
};

const kIcons: Record<AppearanceIcon, ComponentType<LucideProps>> = {
  auto: Sparkles,
  video: Clapperboard,
  photo: Camera,
  hybrid: Layers,
  event: Calendar,
  music: Music,
  folder: Folder,
};

const oneOf = <T extends string>(list: readonly T[], value: unknown): T =>
  list.includes(value as T) ? (value as T) : list[0];

// The look and icon of a project: its own choice, or, for "auto", what its kind suggests.
export function projectAppearance(project: { kind?: string; appearanceColor?: unknown; appearanceIcon?: unknown }) {
  const color = oneOf(kAppearanceColors, project.appearanceColor);
  const icon = oneOf(kAppearanceIcons, project.appearanceIcon);
  const kind = project.kind ?? "";
  const look: Look =
    color !== "auto" ? color : kind === "video" ? "indigo" : kind === "photo" ? "amber" : kind === "hybrid" ? "hybrid" : "custom";
  const shownIcon: AppearanceIcon = icon !== "auto" ? icon : kind === "video" ? "video" : kind === "photo" ? "photo" : "hybrid";
  const { stops, shadow } = kLooks[look];
  return {
    color,
    icon,
    shownIcon,
    background: `linear-gradient(120deg, ${stops.join(", ")})`,
    shadow: `0 8px 22px ${shadow}`,
  };
}

export function ProjectAppearanceIcon({ icon, size = 20 }: { icon: AppearanceIcon; size?: number }) {
  const Icon = kIcons[icon];
  return <Icon size={size} strokeWidth={1.9} aria-hidden="true" />;
}
