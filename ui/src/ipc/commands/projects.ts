import { splitUnreadable, type UnreadableEntry } from "../../lib/unreadableRecord";
import { rememberProjectNames } from "../../i18n/projectNames";
import { invoke } from "../core";
import type { Project, ProjectOrganization } from "../types";
import { withLegacyOwnershipStep } from "../legacyOwnership";

export const createProject = (input: Record<string, unknown>) =>
  invoke<Project>("create_project", { input });
// Both lists hold, at its place, an entry for each project whose record the program could not
// read: the dashboard shows those; the pickers elsewhere only the projects that can be used.
// Each list tells the page the names of the projects in it (see i18n/projectNames).
const remembered = async (entries: Promise<(Project | UnreadableEntry)[]>) => {
  const listed = await entries;
  rememberProjectNames(splitUnreadable(listed).readable);
  return listed;
};
export const listProjectEntries = () => remembered(invoke<(Project | UnreadableEntry)[]>("list_projects"));
export const listRecycledProjectEntries = () => remembered(invoke<(Project | UnreadableEntry)[]>("list_recycled_projects"));
export const listProjects = async () => splitUnreadable(await listProjectEntries()).readable;
export const trashProject = (id: string) => invoke<unknown>("trash_project", { id });
export const restoreProject = (id: string) => invoke<unknown>("restore_project", { id });
export const resumeProjectCreation = (id: string) => invoke<unknown>("resume_project_creation", { id });
export const getProjectDetail = (id: string) => invoke<unknown>("get_project_detail", { id });
export const completeProject = (id: string) => invoke<unknown>("complete_project", { id });
export const cleanupProject = (id: string) => invoke<unknown>("cleanup_project", { id });

export const deleteProject = (id: string, keepFiles: boolean) =>
  withLegacyOwnershipStep(id, () => invoke<unknown>("delete_project", { id, keepFiles }));
export const purgeRecycledProject = (id: string, deleteRoot: boolean) =>
  withLegacyOwnershipStep(id, () => invoke<unknown>("purge_recycled_project", { id, deleteRoot }));

export const confirmLegacyOwnedPaths = (
  id: string,
  confirmedAllHistoricalTargets: boolean,
  extraHistoricalPaths: string[] = [],
  confirmedLocalCopyAlreadyRemoved = false,
) =>
  invoke<unknown>("confirm_legacy_owned_paths", {
    id,
    confirmedAllHistoricalTargets,
    extraHistoricalPaths,
    confirmedLocalCopyAlreadyRemoved,
  });

export const listProjectOrganization = () => invoke<ProjectOrganization>("list_project_organization");
export const createProjectGroup = (name: string) =>
  invoke<ProjectOrganization>("create_project_group", { name });
export const renameProjectGroup = (groupId: string, name: string) =>
  invoke<ProjectOrganization>("rename_project_group", { groupId, name });
export const moveProjectToGroup = (projectId: string, groupId: string | null) =>
  invoke<ProjectOrganization>("move_project_to_group", { projectId, groupId });
export const deleteProjectGroup = (groupId: string) =>
  invoke<ProjectOrganization>("delete_project_group", { groupId });

export interface DashboardProjectStat {
  projectId: string;
  projectName: string;
  totalBytes: number;
}
export interface DashboardStats {
  year: number;
  copiedBytes: number;
  monthlyCopiedBytes: number[];
  largestProject?: DashboardProjectStat;
  smallestProject?: DashboardProjectStat;
  // Rows the figures left out because they could not be read; absent when every row read.
  unreadableRecords?: number;
  isDemo: boolean;
}
export interface StorageCapacity {
  path: string;
  state: "unconfigured" | "available" | "missing" | "notDirectory" | "unavailable";
  totalBytes: number;
  freeBytes: number;
}
export const getDashboardStats = (year: number) => invoke<DashboardStats>("get_dashboard_stats", { year });
// `path` left out asks about nothing ("unconfigured"); the empty text asks about the system disk.
export const inspectStorageCapacity = (path?: string) =>
  invoke<StorageCapacity>("inspect_storage_capacity", { path });
