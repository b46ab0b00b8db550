import { activeCardTask, readyCards, taskProgressPercent } from "../ipc/stores/taskMerge";
import { transferStateUnderWay } from "../ipc/stores/transferStore";
import type { TaskSnapshot, TransferTaskSnapshot, VolumeInfo } from "../ipc/types";

// The figures the frame shows about the work under way: the card-ingest item's badge and the
// transfer pill's count. Each is worked out from the task lists alone, so it can be checked for
// every mix of states the program reports.

export type IngestBadge =
  | { kind: "none" }
  // Copies were known when the program stopped answering: they may have ended with it.
  | { kind: "unknown" }
  // The share of the copy `task` has done; `queued` while it still waits for its turn.
  | { kind: "progress"; task: TaskSnapshot; percent: number; queued: boolean }
  // Camera cards present that no copy has taken and the user has not dismissed.
  | { kind: "ready"; cards: number };

export interface IngestBadgeInput {
  tasks: TaskSnapshot[];
  volumes: VolumeInfo[];
  dismissed: string[];
  taskCards: Record<string, string>;
  connected: boolean;
}

export function ingestBadge({ tasks, volumes, dismissed, taskCards, connected }: IngestBadgeInput): IngestBadge {
  const task = activeCardTask(tasks);
  if (task) {
    if (!connected) return { kind: "unknown" };
    return { kind: "progress", task, percent: taskProgressPercent(task), queued: task.state === "queued" };
  }
  // Without the program the cards it last listed may be gone: no count rather than a stale one.
  if (!connected) return { kind: "none" };
  const cards = readyCards(volumes, tasks, taskCards).filter((volume) => !dismissed.includes(volume.mountPoint)).length;
  return cards > 0 ? { kind: "ready", cards } : { kind: "none" };
}

export const transferUnderWay = (task: TransferTaskSnapshot) => transferStateUnderWay(task.state);

// The transfer pill's count: the transfers that have not ended; "?" while the program does not
// answer (those it last reported may have ended with it); null when there is nothing to show.
export function transferPillCount(tasks: TransferTaskSnapshot[], connected: boolean): number | "?" | null {
  const count = tasks.filter(transferUnderWay).length;
  if (count === 0) return null;
  return connected ? count : "?";
}
