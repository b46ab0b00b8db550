import { invoke } from "../core";
import type { ArchiveRequest, ArchiveTargetInspection, ArchiveTaskSnapshot } from "../types";

export const inspectArchiveTarget = (path: string) =>
  invoke<ArchiveTargetInspection>("inspect_archive_target", { path });
export const startArchive = (req: ArchiveRequest) => invoke<string>("start_archive", { req });
export const retryArchive = (id: string) => invoke<string>("retry_archive", { id });
export const cancelArchive = (id: string) => invoke<void>("cancel_archive", { id });
export const listArchiveTasks = () => invoke<ArchiveTaskSnapshot[]>("list_archive_tasks");

export const archiveTargetProtocol = (path: string) =>
  invoke<"smb" | "local">("archive_target_protocol", { path });
export const startNetworkArchive = (req: ArchiveRequest) =>
  invoke<string>("start_network_archive", { req });
export const listNetworkArchiveTasks = () =>
  invoke<Record<string, unknown>[]>("list_network_archive_tasks");
export const cancelNetworkArchive = (id: string) => invoke<void>("cancel_network_archive", { id });
export const resumeNetworkArchive = (id: string) => invoke<string>("resume_network_archive", { id });
