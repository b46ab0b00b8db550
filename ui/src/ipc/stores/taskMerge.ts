import type { TaskSnapshot, TaskState } from "../types";

const kRank: Record<TaskState, number> = {
  queued: 0,
  copying: 1,
  verifying: 2,
  writingMhl: 3,
  ejecting: 4,
  done: 5,
  failed: 5,
  cancelled: 5,
};

export const isTerminalTaskState = (state: TaskState) => kRank[state] === 5;
const isRunningState = (state: TaskState) => kRank[state] >= 1 && kRank[state] <= 4;

// Merges one snapshot into a task list. Progress and state events travel separately, so a late
// progress snapshot must never undo a state the task has already reached.
export function mergeTaskSnapshot(tasks: TaskSnapshot[], snapshot: TaskSnapshot): TaskSnapshot[] {
  const index = tasks.findIndex((task) => task.id === snapshot.id);
  if (index >= 0) {
    const held = tasks[index].state;
    if (isTerminalTaskState(held) && snapshot.state !== held) return tasks;
    if (kRank[snapshot.state] < kRank[held]) return tasks;
  }
  const next = [...tasks];
  let at = index;
  if (index >= 0) next[index] = snapshot;
  else at = next.push(snapshot) - 1;

  // A running task is listed ahead of the waiting ones.
  if (isRunningState(snapshot.state)) {
    const firstQueued = next.findIndex((task) => task.state === "queued");
    if (firstQueued >= 0 && firstQueued < at) {
      next.splice(at, 1);
      next.splice(firstQueued, 0, snapshot);
    }
  }
  return next;
}

// The local echo of a queue reorder: queued tasks take the order of `ids` (unknown, repeated and
// non-queued ids ignored), then the queued tasks not named; they fill the slots queued tasks held.
export function reorderQueuedTasks(tasks: TaskSnapshot[], ids: string[]): TaskSnapshot[] {
  const queued = tasks.filter((task) => task.state === "queued");
  const byId = new Map(queued.map((task) => [task.id, task]));
  const ordered: TaskSnapshot[] = [];
  for (const id of ids) {
    const task = byId.get(id);
    if (task) {
      ordered.push(task);
      byId.delete(id);
    }
  }
  for (const task of queued) if (byId.has(task.id)) ordered.push(task);
  let slot = 0;
  return tasks.map((task) => (task.state === "queued" ? ordered[slot++] : task));
}

// The active card task shown in the sidebar: the first, in store order, that has not ended.
export function activeCardTask(tasks: TaskSnapshot[]): TaskSnapshot | undefined {
  return tasks.find((task) => !isTerminalTaskState(task.state));
}

// Percentage of copied bytes, rounded down and held at 99 so "100" only ever means finished.
export function taskProgressPercent(task: TaskSnapshot): number {
  const total = Number(task.totalBytes ?? 0);
  const copied = Number(task.copiedBytes ?? 0);
  if (!(total > 0)) return 0;
  return Math.max(0, Math.min(99, Math.floor((copied / total) * 100)));
}
