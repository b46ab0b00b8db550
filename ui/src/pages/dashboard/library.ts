import type { ProjectGroup, ProjectOrganization } from "../../ipc/types";
import type { Translate } from "../../i18n/translate";
import { isUnreadableEntry, splitUnreadable, unreadableReason, type UnreadableEntry } from "../../lib/unreadableRecord";

// The fields of a project record that the dashboard reads.
export interface DashboardProject {
  id: string;
  name: string;
  shootDate?: string;
  rootPath?: string;
  // A built-in preset is named in the interface language by its id.
  presetId?: string;
  presetName?: string;
  kind?: string;
  appearanceColor?: string;
  appearanceIcon?: string;
  status?: string;
  totalBytes?: number;
  totalFiles?: number;
  createdAt?: string;
  recycledAt?: string | null;
  ingestSessions?: number;
  cameraSlots?: string[];
  verified?: boolean;
  dualBacked?: boolean;
}

export type StatusFilter = "all" | "active" | "completed" | "archived" | "recycled";
export type GroupFilter = "all" | "ungrouped" | `group:${string}`;

export const kStatusFilters: { value: StatusFilter; key: string }[] = [
  { value: "all", key: "dash.statusAll" },
  { value: "active", key: "dash.activeProjects" },
  { value: "completed", key: "dash.completedProjects" },
  { value: "archived", key: "dash.archivedProjects" },
  { value: "recycled", key: "dash.recycledProjects" },
];

export const isRecycled = (project: DashboardProject) => Boolean(project.recycledAt);

// Memberships arrive as an object from project id to group id; an older answer shape (a list of
// pairs) is read the same way.
export function membershipOf(organization: ProjectOrganization, projectId: string): string | null {
  const memberships = organization.memberships as unknown;
  if (Array.isArray(memberships)) {
    return (memberships as { projectId: string; groupId: string }[]).find((m) => m.projectId === projectId)?.groupId ?? null;
  }
  if (memberships && typeof memberships === "object") {
    const group = (memberships as Record<string, unknown>)[projectId];
    return typeof group === "string" ? group : null;
  }
  return null;
}

function inGroup(organization: ProjectOrganization, projectId: string, group: GroupFilter): boolean {
  if (group === "all") return true;
  const membership = membershipOf(organization, projectId);
  if (group === "ungrouped") return membership === null;
  return membership === group.slice("group:".length);
}

export function selectDashboardProjects(
  projects: DashboardProject[],
  organization: ProjectOrganization,
  status: StatusFilter,
  group: GroupFilter,
  query: string,
): DashboardProject[] {
  const needle = query.trim().toLocaleLowerCase();
  return projects.filter((project) => {
    if (needle !== "" && !project.name.toLocaleLowerCase().includes(needle)) return false;
    if (status === "recycled") {
      if (!isRecycled(project)) return false;
    } else {
      if (isRecycled(project)) return false;
      if (status !== "all" && project.status !== status) return false;
    }
    return inGroup(organization, project.id, group);
  });
}

// A project whose record the program could not read: its id, the reader's reason, and the list
// it came from; its name, status and figures are unknown.
export interface UnreadableProject {
  id: string;
  reason?: string;
  recycled: boolean;
}

// The unreadable projects in the scope shown. With no status known, one from outside the bin is
// shown under "all" only, one from the bin under the bin's filter; groups hold it by its id, and a
// search matches its id, the only text it has.
export function selectUnreadableProjects(
  projects: UnreadableProject[],
  organization: ProjectOrganization,
  status: StatusFilter,
  group: GroupFilter,
  query: string,
): UnreadableProject[] {
  const needle = query.trim().toLocaleLowerCase();
  return projects.filter((project) => {
    if (needle !== "" && !project.id.toLocaleLowerCase().includes(needle)) return false;
    if (status !== (project.recycled ? "recycled" : "all")) return false;
    return inGroup(organization, project.id, group);
  });
}

export function dashboardCollectionLayoutKey(status: StatusFilter, group: GroupFilter, shown: DashboardProject[]) {
  return `${status}|${group}|${shown.map((p) => p.id).join(",")}`;
}

const two = (n: number) => String(n).padStart(2, "0");

// The four figures, over the projects outside the recycle bin.
export function dashboardFigures(projects: DashboardProject[], now: Date = new Date()) {
  const live = projects.filter((p) => !isRecycled(p));
  const month = `${String(now.getFullYear()).padStart(4, "0")}-${two(now.getMonth() + 1)}`;
  return {
    month: live.filter((p) => (p.createdAt ?? "").startsWith(month)).length,
    bytes: live.reduce((sum, p) => sum + (Number(p.totalBytes) || 0), 0),
    pending: live.filter((p) => p.status !== "archived").length,
    archived: live.filter((p) => p.status === "archived").length,
    active: live.filter((p) => p.status === "active").length,
  };
}

// The groups that read, which can be named, renamed, deleted and given projects; and those whose
// record the program could not read, which still hold their projects but can only be shown.
export function splitGroups(organization: ProjectOrganization): { readable: ProjectGroup[]; unreadable: UnreadableEntry[] } {
  return splitUnreadable<ProjectGroup>(organization.groups);
}

// What the page calls a group filter: a group's own name, or for a group that could not be read
// its id, the only thing known of it.
export function groupFilterLabel(organization: ProjectOrganization, group: GroupFilter, t: Translate): string {
  if (group === "all") return t("dash.allGroups");
  if (group === "ungrouped") return t("dash.ungrouped");
  const id = group.slice("group:".length);
  const entry = organization.groups.find((g) => g.id === id);
  if (entry === undefined) return t("dash.ungrouped");
  return isUnreadableEntry(entry) ? unreadableGroupTitle(id, t) : entry.name;
}

export const unreadableGroupTitle = (id: string, t: Translate) =>
  id === "" ? t("dash.unreadableGroupNoId") : t("dash.unreadableGroupTitle", { id });

// What the page says of a group that could not be read: what that means, then the reader's reason.
export const unreadableGroupNote = (group: UnreadableEntry, t: Translate) =>
  [t("dash.unreadableGroupHint"), unreadableReason(t, group.reason)].filter((text) => text !== "").join("\n");

// How many projects outside the recycle bin the four figures could not count.
export const uncountedProjects = (unreadable: UnreadableProject[]) => unreadable.filter((p) => !p.recycled).length;

export function groupExists(organization: ProjectOrganization, group: GroupFilter): boolean {
  if (!group.startsWith("group:")) return true;
  const id = group.slice("group:".length);
  return organization.groups.some((g) => g.id === id);
}

export function projectDeleteDialogPolicy(intent: "recycle" | "purge", deleteRoot: boolean) {
  if (intent === "recycle") {
    return { showTrashOption: false, confirmKey: "dash.moveToRecycleBin", successKey: "dash.projectRecycled" };
  }
  return {
    showTrashOption: true,
    confirmKey: deleteRoot ? "dash.deleteProjectAndFiles" : "dash.purgeProject",
    successKey: deleteRoot ? "dash.projectPurgedWithFiles" : "dash.projectPurged",
  };
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

// Where the floating group menu goes: under its trigger when it fits there (or when below has at
// least as much room and above does not fit either), otherwise above; always 12 px inside the
// window.
export function resolveProjectGroupMenuPosition(
  trigger: Rect,
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
) {
  const margin = 12;
  const gap = 6;
  const arrowInset = 14;
  const left = clamp(trigger.right - menu.width, margin, Math.max(margin, viewport.width - margin - menu.width));
  const below = viewport.height - trigger.bottom - margin;
  const above = trigger.top - margin;
  const fits = menu.height + gap;
  const placeBelow = below >= fits || (below >= above && above < fits);
  const rawTop = placeBelow ? trigger.bottom + gap : trigger.top - gap - menu.height;
  const top = clamp(rawTop, margin, Math.max(margin, viewport.height - margin - menu.height));
  const originX = clamp(trigger.left + trigger.width / 2 - left, arrowInset, Math.max(arrowInset, menu.width - arrowInset));
  return { left, top, placement: placeBelow ? ("below" as const) : ("above" as const), originX };
}

export const shouldDismissProjectGroupPicker = (key: string) => key === "Escape";
export const shouldDismissProjectGroupActionMenu = (key: string) => key === "Escape";
