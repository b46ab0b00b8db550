// Records exchanged with the program. Only the fields the interface reads are typed strictly;
// everything else passes through untouched.

import type { UnreadableEntry } from "../lib/unreadableRecord";

export type MediaKind = "video" | "photo" | "audio";
export type PresetKind = "video" | "photo" | "hybrid" | "custom";
export type LangNames = Record<string, string>;

export interface IngestSpec {
  media: MediaKind[];
  rollSubfolder?: boolean;
}

export interface PresetNode {
  name: string;
  names?: LangNames;
  placeholder?: boolean;
  role?: string;
  ingest?: IngestSpec;
  children?: PresetNode[];
}

export interface Preset {
  id: string;
  name: string;
  names?: LangNames;
  kind: PresetKind;
  builtin: boolean;
  rootTemplate: string;
  defaultSlots: string[];
  tree: PresetNode[];
}

export interface VolumeInfo {
  mountPoint: string;
  label: string;
  totalBytes: number;
  freeBytes: number;
  isCameraCard: boolean;
  cardHint?: string | null;
  // The volume did not answer in time: only its place and name are known.
  notAnswering?: boolean;
}

export type VerifyMode = "none" | "quick" | "full";

export type TaskState =
  | "queued"
  | "copying"
  | "verifying"
  | "writingMhl"
  | "ejecting"
  | "done"
  | "failed"
  | "cancelled";

// One line per destination of a card copy, in destination order: index 0 is the work copy,
// index 1 (when present) the backup.
export interface DestStatus {
  path: string;
  label: string;
  ok: boolean;
  note?: string;
  // Absent in snapshots of older builds: the role then follows the place (the first is the work copy).
  role?: "work" | "backup";
  // The name of the disk the destination lies on; absent where the disk has none.
  disk?: string;
}

export interface FailedFile {
  relPath: string;
  destLabel: string;
  reason: string;
  // The place of the destination the file was bound for among the task's destinations; absent for
  // a failure that concerns none (and in older records).
  destIndex?: number;
}

// A copy the program had written that its own verification proved different from the card, which
// a later run moved aside (kept, never deleted) so the clip's own name could take the card's bytes.
// Both paths below the destination's root. `ownNameVerified`: the clip's own name holds the card's
// bytes again, proven by this run (absent in results of earlier builds, which set a copy aside
// only where they then verified the clip).
export interface SetAsideFile {
  relPath: string;
  setAsideAs: string;
  destLabel: string;
  destIndex: number;
  ownNameVerified?: boolean;
}

export interface TaskResult {
  copiedFiles: number;
  skippedFiles: number;
  renamedFiles: number;
  totalBytes: number;
  durationSecs: number;
  verifyMode: VerifyMode;
  verifyPassed: boolean;
  verifyDesc: string[];
  failed: FailedFile[];
  // Only where the run set damaged copies aside, or found them set aside by a run stopped before its end.
  setAside?: SetAsideFile[];
  mhlPaths: string[];
  reportPath?: string;
  ejected: boolean;
  ejectNote?: string;
}

// The program's card-copy task snapshot, key for key (optional keys are left out, never null).
// While the state is verifying the four counters measure the verification pass, whose totals
// are the copy's times the number of reads; in every other state they measure the copy.
export interface TaskSnapshot {
  id: string;
  projectId: string;
  projectName: string;
  cardLabel: string;
  cameraSlot: string;
  roll: string;
  state: TaskState;
  notifyDone: boolean;
  notifySuccess: boolean;
  notifyFailure: boolean;
  notificationLang: string;
  verifyMode: VerifyMode;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  bytesPerSec: number;
  etaSecs?: number;
  currentFile?: string;
  // While writing the MHL lists: entries listed so far of all the lists' entries.
  mhlEntriesDone?: number;
  mhlEntriesTotal?: number;
  dests: DestStatus[];
  message?: string;
  result?: TaskResult;
}

export interface TransferTaskSnapshot {
  id: string;
  state: string;
  createdAt: string;
  projectId?: string | null;
  [field: string]: unknown;
}

export interface ArchiveTaskSnapshot {
  id: string;
  projectId: string;
  state: string;
  [field: string]: unknown;
}

export type ArchiveTargetState =
  | "available"
  | "missing"
  | "symlink"
  | "unconfigured"
  | "offline"
  | "notDirectory"
  | "unavailable";

export interface ArchiveTargetInspection {
  path: string;
  state: ArchiveTargetState;
}

export interface ArchiveRequest {
  projectId: string;
  targetDir: string;
  excludes: string[];
}

export interface ProjectGroup {
  id: string;
  name: string;
}

// A group whose stored record the program could not read is listed at its place under its id.
export interface ProjectOrganization {
  groups: (ProjectGroup | UnreadableEntry)[];
  memberships: Record<string, string> | { projectId: string; groupId: string }[];
}

export interface InterruptedSession {
  id: string;
  projectId: string;
  cardLabel: string;
  cameraSlot: string;
  startedAt: string;
  // The files its run left under their final names and what the next copy there does with each.
  message?: string;
  unreadable?: false;
}

// An interrupted session whose stored row the program could not read: only its id is known.
export interface UnreadableInterruptedSession {
  id: string;
  unreadable: true;
}

export interface NotificationActivation {
  id: string | number;
  reportKey: string;
}

export interface UpdateCheckResult {
  configured: boolean;
  available: boolean;
  version?: string | null;
  body?: string | null;
  source?: string | null;
}

export interface UpdateInstallEvent {
  phase: string;
  downloadedBytes: number;
  totalBytes?: number | null;
  source?: string | null;
}

// Records the interface passes through without reading them field by field.
export type Project = Record<string, unknown> & { id: string; name: string };
export type CopyRequest = Record<string, unknown> & { backupDir?: string | null };
export type CopyPreview = Record<string, unknown> & { scanDigest?: string; cardId?: string };
export type TransferRequest = Record<string, unknown> & { projectId?: string | null };
export type TaskReport = Record<string, unknown> & { key?: string; taskType?: string; projectId?: string | null };
