import { isTerminalTaskState } from "../../ipc/stores/taskMerge";
import type { CopyPreview, TaskSnapshot } from "../../ipc/types";
import { backupSelectionRequired } from "../../settings/settings";


export function copyStartIsBlocked(s: {
  starting: boolean;
  ready: boolean;
  preview: CopyPreview | null;
  noticeShown: boolean;
  dualBackup: boolean;
  backupDir: string;
}): boolean {
  const dests = (s.preview?.dests ?? []) as { enough: boolean }[];
  const files = Number(s.preview?.fileCount);
  return (
    s.starting ||
    !s.ready ||
    s.noticeShown ||
    dests.some((d) => !d.enough) ||
    !(files > 0) ||
    backupSelectionRequired(s.dualBackup, s.backupDir)
  );
}

// The task the page follows: the one named in the address; none when the address names a card
// but no task (that card is being set up, whatever else copies); else the running one, else the
// first queued one.
export function followedTaskId(tasks: TaskSnapshot[], named: string | null, namedCard: string | null = null): string | null {
  if (named) return named;
  if (namedCard) return null;
  const running = tasks.find((x) => x.state !== "queued" && !isTerminalTaskState(x.state));
  return (running ?? tasks.find((x) => x.state === "queued"))?.id ?? null;
}

