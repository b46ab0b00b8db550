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

// The task the page follows: the one named in the address; when the address names a card but no
// task, that card's copy under way (as far as this page knows which card a task copies), else
// none, so the card is set up whatever else copies; else the running one, else the first queued
// one.
export function followedTaskId(
  tasks: TaskSnapshot[],
  named: string | null,
  namedCard: string | null = null,
  taskCards: Record<string, string> = {},
): string | null {
  if (named) return named;
  if (namedCard) return tasks.find((x) => taskCards[x.id] === namedCard && !isTerminalTaskState(x.state))?.id ?? null;
  const running = tasks.find((x) => x.state !== "queued" && !isTerminalTaskState(x.state));
  return (running ?? tasks.find((x) => x.state === "queued"))?.id ?? null;
}
