import type { MediaKind, PresetNode } from "../ipc/types";
import { localizedName } from "../lib/presetNames";

export type IngestOrganization = "flat" | "rolls";

export interface PreviewRow {
  key: string;
  level: number;
  kind: "folder" | "slot" | "roll";
  label: string;
  media: MediaKind[];
}

const kKinds: MediaKind[] = ["video", "photo", "audio"];

// The first folder, depth first in tree order, whose ingest rule lists `kind`, with the path of
// folders that leads to it: where a card's clips of that kind will land.
function routeTo(nodes: PresetNode[], kind: MediaKind, trail: string[] = []): string[] | null {
  for (const [index, node] of nodes.entries()) {
    const path = [...trail, String(index)];
    if (node.ingest?.media.includes(kind)) return path;
    const below = node.children ? routeTo(node.children, kind, path) : null;
    if (below) return below;
  }
  return null;
}

export function previewRows(
  nodes: PresetNode[],
  lang: string,
  depth: number,
  sampleSlot?: string,
  sampleRoll?: string,
  organization?: IngestOrganization,
): PreviewRow[] {
  const sampled = Boolean(sampleSlot || sampleRoll);
  const routeNodes = new Set<string>();
  const targets = new Map<string, MediaKind[]>();
  if (sampled) {
    for (const kind of kKinds) {
      const route = routeTo(nodes, kind);
      if (!route) continue;
      route.forEach((_, i) => routeNodes.add(route.slice(0, i + 1).join(".")));
      const target = route.join(".");
      targets.set(target, [...(targets.get(target) ?? []), kind]);
    }
  }

  const rows: PreviewRow[] = [];
  const walk = (list: PresetNode[], level: number, trail: string[], underPlaceholder: boolean) => {
    list.forEach((node, index) => {
      const key = [...trail, String(index)].join(".");
      const onRoute = routeNodes.has(key);
      if (sampleSlot && (node.placeholder || underPlaceholder) && !onRoute) return;
      const media = targets.get(key) ?? [];
      if (node.placeholder) {
        rows.push({ key, level, kind: "slot", label: sampleSlot || node.name, media });
      } else {
        rows.push({ key, level, kind: "folder", label: localizedName(node, lang) || "…", media });
      }
      const wantsRoll =
        sampleRoll &&
        media.length > 0 &&
        (organization === "rolls" || (organization === undefined && node.ingest?.rollSubfolder === true));
      if (wantsRoll) rows.push({ key: `${key}/roll`, level: level + 1, kind: "roll", label: sampleRoll, media: [] });
      if (node.children) walk(node.children, level + 1, key.split("."), underPlaceholder || Boolean(node.placeholder));
    });
  };
  walk(nodes, depth, [], false);
  return rows;
}
