import { invoke } from "../core";
import type { CopyPreview, CopyRequest, InterruptedSession, TaskSnapshot, UnreadableInterruptedSession, VolumeInfo } from "../types";

export const listRemovableVolumes = () => invoke<VolumeInfo[]>("list_removable_volumes");

export const planCopy = (req: CopyRequest, scanId: string | null = null) =>
  invoke<CopyPreview>("plan_copy", { req, scanId });

export const kBackupRequiredMessage = "已开启双备份，请先选择备份盘再开始拷贝";
export const kPreflightMissingMessage = "预检凭证缺失，请重新扫描并确认拷卡内容";

// Refused here rather than by the program: a blank backup folder with dual backup on, or a preview
// without its scan proof, can only come from a page bug and must never start a copy.
export async function startCopy(req: CopyRequest, preview: CopyPreview): Promise<string> {
  if (typeof req.backupDir === "string" && req.backupDir.trim() === "") throw kBackupRequiredMessage;
  if (!preview.scanDigest || !preview.cardId) throw kPreflightMissingMessage;
  return invoke<string>("start_copy", {
    req,
    scanDigest: preview.scanDigest,
    expectedCardId: preview.cardId,
  });
}

export const listTasks = () => invoke<TaskSnapshot[]>("list_tasks");
export const cancelTask = (id: string) => invoke<void>("cancel_task", { id });
export const retryFailedTask = (id: string) => invoke<string>("retry_failed_task", { id });
export interface CopyRecoveryFile {
  path: string;
  actualBytes: number;
  expectedBytes: number;
}
// A copy of the card that a verification proved wrong and that still stands under its own name:
// `relPath` below the destination folder `destination`, the copy's destination `destIndex`.
// `finding`: read back different from the card ("readBack"), or the first of two different reads
// of the card ("sourceReadTwice"); absent in the answers of earlier builds (read back different).
export interface CopyRecoveryLeftFile {
  relPath: string;
  finding?: "readBack" | "sourceReadTwice";
  // A copy of a clip this copy's selection left out: its retry takes the same clips and keeps it.
  notInRun?: boolean;
  destIndex: number;
  destination: string;
}
// Such a copy a run moved aside, kept (never deleted) as `setAsideAs` in the same folder.
export interface CopyRecoverySetAsideFile {
  relPath: string;
  setAsideAs: string;
  destIndex: number;
  destination: string;
}
export interface CopyRecoveryInspection {
  files: CopyRecoveryFile[];
  // What the check could not confirm at the destinations.
  blockers: string[];
  // What the check knows holds a retry back (a disk away or read-only, a folder no longer the
  // project's, a damaged record), told as the retry tells it. Absent in the answers of earlier builds.
  refusals?: string[];
  left: CopyRecoveryLeftFile[];
  // Absent in the answers of earlier builds.
  setAside?: CopyRecoverySetAsideFile[];
}
export const inspectTaskRecovery = (id: string) => invoke<CopyRecoveryInspection>("inspect_task_recovery", { id });
export const reorderTasks = (ids: string[]) => invoke<void>("reorder_tasks", { ids });

// Whether a quit refused over running work still waits for the user's answer (a page opened after
// the refusal never heard "app://close-blocked"), and the answer "keep working", kept for the pages
// opened after it.
export const closeBlockedPending = () => invoke<boolean>("close_blocked_pending");
export const dismissCloseBlocked = () => invoke<void>("dismiss_close_blocked");

// The program exits while answering, so the dropped connection is the expected outcome and
// never an error to show.
export function confirmClose(): Promise<void> {
  invoke<void>("confirm_close").catch(() => undefined);
  return new Promise<void>(() => undefined);
}

export const interruptedSessions = () => invoke<(InterruptedSession | UnreadableInterruptedSession)[]>("interrupted_sessions");
export const resumeInterruptedCopy = (id: string, mountPoint: string) =>
  invoke<string>("resume_interrupted_copy", { id, mountPoint });
// Without an id every interrupted session is abandoned.
export const dismissInterrupted = (id?: string) => invoke<void>("dismiss_interrupted", { id });
