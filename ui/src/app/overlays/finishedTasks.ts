import type { TaskSnapshot, TaskState } from "../../ipc/types";

const kRunning: TaskState[] = ["queued", "copying", "verifying", "writingMhl", "ejecting"];

export interface TaskComparison {
  newlyFinished: TaskSnapshot[];
  verifiedCompletions: TaskSnapshot[];
  recorded: Map<string, TaskState>;
}

// Compares the store's tasks with the states recorded last time. The first comparison (nothing
// recorded yet) only records, so tasks that ended before the page loaded are not announced.
export function compareTaskStates(recorded: Map<string, TaskState> | null, tasks: TaskSnapshot[]): TaskComparison {
  const next = new Map(tasks.map((task) => [task.id, task.state] as const));
  if (recorded === null) return { newlyFinished: [], verifiedCompletions: [], recorded: next };
  const newlyFinished: TaskSnapshot[] = [];
  const verifiedCompletions: TaskSnapshot[] = [];
  for (const task of tasks) {
    const before = recorded.get(task.id);
    if ((task.state === "done" || task.state === "failed") && task.state !== before) newlyFinished.push(task);
    const failed = task.result?.failed;
    if (
      before !== undefined &&
      kRunning.includes(before) &&
      task.state === "done" &&
      task.result?.verifyPassed === true &&
      Array.isArray(failed) &&
      failed.length === 0
    ) {
      verifiedCompletions.push(task);
    }
  }
  return { newlyFinished, verifiedCompletions, recorded: next };
}

// Failed tasks are shown first (in the order they failed), then done ones; a task already
// waiting moves to its new place.
export function queueFinishedTask(queue: TaskSnapshot[], task: TaskSnapshot): TaskSnapshot[] {
  const rest = queue.filter((queued) => queued.id !== task.id);
  if (task.state !== "failed") return [...rest, task];
  const failedCount = rest.findIndex((queued) => queued.state !== "failed");
  const at = failedCount === -1 ? rest.length : failedCount;
  return [...rest.slice(0, at), task, ...rest.slice(at)];
}

// The task the user is looking at on the ingest page is not announced again.
export function watchedTaskId(pathname: string, search: string): string | null {
  if (pathname !== "/ingest" && !pathname.startsWith("/ingest/")) return null;
  return new URLSearchParams(search).get("task");
}

export const isIngestRoute = (pathname: string) => pathname === "/ingest" || pathname.startsWith("/ingest/");
