// The project page's records as `get_project_detail` answers them, and the small rules the page
// draws by (session dots, durations, archive progress, the folder rows of the archive dialog).
import type { ArchiveTaskSnapshot, Project } from "../../ipc/types";
import type { UnreadableEntry } from "../../lib/unreadableRecord";

export interface DirectoryNode {
  name: string;
  relativePath: string;
  fileCount: number;
  totalBytes: number;
  children: DirectoryNode[];
}

export interface CopySessionSummary {
  id: string;
  cardLabel: string;
  cameraSlot: string;
  rollName: string;
  startedAt: string;
  finishedAt: string | null;
  fileCount: number;
  totalBytes: number;
  verifyMode: string;
  verifyResult: string | null;
  mhlPath: string | null;
  reportPath: string | null;
  destinations: string[];
  failedCount: number;
  status: string;
  durationSecs: number | null;
}

export interface CameraSummary {
  slot: string;
  sessions: number;
  fileCount: number;
  totalBytes: number;
}

export type LocalCopyState =
  | "present"
  | "cleaned"
  | "cleanupInterrupted"
  | "diskElsewhere"
  | "diskNotConnected"
  | "missingUnexpectedly"
  | "legacyUnknown"
  | "unavailable";

export interface ProjectDetail {
  project: Project & {
    status: string;
    rootPath: string;
    shootDate: string;
    presetName: string;
    presetId?: string;
    kind: string;
    totalFiles: number;
    totalBytes: number;
    archivePath?: string;
  };
  // A copy whose row the program could not read is listed at its place with its id and why.
  sessions: (CopySessionSummary | UnreadableEntry)[];
  cameras: CameraSummary[];
  directoryTree: DirectoryNode[];
  rootExists: boolean;
  creationRecoveryPath?: string;
  localCopyState: LocalCopyState;
  // With "diskNotConnected" or "diskElsewhere": the disk the project folder lies on.
  rootDisk?: string;
  // With "diskElsewhere": the folder that disk was mounted on when the project folder was written
  // there, and the one it is mounted on now.
  rootDiskMountedThen?: string;
  rootDiskMountedNow?: string;
  releasableBytes: number;
}

export interface NetworkTaskView {
  id: string;
  projectId: string;
  targetDir: string;
  targetPath?: string | null;
  // "unreadable": a stored attempt whose record the program cannot read; nothing about its plan is known.
  state: "preparing" | "queued" | "running" | "interrupted" | "failed" | "cancelled" | "verified" | "unreadable";
  phase: "planning" | "checkingSource" | "copying" | "verifying" | "writingMhl" | "committing";
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  currentFile?: string | null;
  message?: string | null;
  recoveryAction: "resume" | "newAttempt" | "none";
  excludes: string[];
}

// A green dot only for a copy that finished with every file in place.
export const sessionSucceeded = (session: CopySessionSummary) => session.status === "done" && session.failedCount === 0;

// "—" when unknown, "45s" under a minute, "2m 5s" otherwise.
export function durationText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return "—";
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export const kActiveArchiveStates = ["copying", "verifying", "writingMhl"];
export const kStoppedArchiveStates = ["failed", "cancelled", "interrupted"];

const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// Only "done" shows 100, as a card copy and a transfer show it: an archive still writing its records,
// or one that failed or stopped once every file was copied, has not proven itself archived.
export function archiveProgress(task: ArchiveTaskSnapshot): number {
  if (task.state === "done") return 100;
  if (task.state === "writingMhl") return 99;
  const bytesTotal = num(task.bytesTotal);
  const filesTotal = num(task.filesTotal);
  const share =
    bytesTotal > 0 ? (num(task.bytesDone) / bytesTotal) * 100 : filesTotal > 0 ? (num(task.filesDone) / filesTotal) * 100 : 0;
  return Math.max(0, Math.min(99, Math.floor(share)));
}

// Among this project's archive tasks: the first one at work, else the newest (listed first).
export function currentArchiveTask(tasks: ArchiveTaskSnapshot[], projectId: string): ArchiveTaskSnapshot | null {
  const own = tasks.filter((task) => task.projectId === projectId);
  return own.find((task) => kActiveArchiveStates.includes(task.state)) ?? own[0] ?? null;
}

export const nasAttemptActive = (view: NetworkTaskView) =>
  view.state === "preparing" || view.state === "queued" || view.state === "running";

export interface ArchiveFolderRow {
  node: DirectoryNode;
  level: number;
  checked: boolean;
  disabled: boolean;
}

const isBelow = (path: string, ancestor: string) => path.startsWith(`${ancestor}/`);

// The first three levels of the tree, each ticked unless it or an ancestor is excluded.
export function archiveFolderRows(tree: DirectoryNode[], excludes: string[]): ArchiveFolderRow[] {
  const rows: ArchiveFolderRow[] = [];
  const visit = (nodes: DirectoryNode[], level: number) => {
    for (const node of nodes) {
      const excludedAbove = excludes.some((path) => isBelow(node.relativePath, path));
      rows.push({ node, level, checked: !excludedAbove && !excludes.includes(node.relativePath), disabled: excludedAbove });
      if (level < 2) visit(node.children, level + 1);
    }
  };
  visit(tree, 0);
  return rows;
}

// Unticking a folder excludes it and drops the exclusions below it; ticking it includes it again.
export function toggleExclude(excludes: string[], path: string): string[] {
  if (excludes.includes(path)) return excludes.filter((p) => p !== path);
  return [...excludes.filter((p) => !isBelow(p, path)), path];
}
