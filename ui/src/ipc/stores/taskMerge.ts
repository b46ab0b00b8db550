import type { TaskSnapshot, TaskState, VolumeInfo } from "../types";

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

const kVerifyReads: Record<TaskSnapshot["verifyMode"], number> = { none: 0, quick: 0, full: 1 };

// How many times the verification reads the copy: every destination, and the card once more in
// full mode; none without verification.
export function verificationReads(task: TaskSnapshot): number {
  if (task.verifyMode === "none") return 0;
  return task.dests.length + kVerifyReads[task.verifyMode];
}

// One progress across the copy and its verification, as a share of all the bytes the task
// reads: while verifying the program counts the verification pass alone (its totals are the
// copy's times the reads), so the copy is added back as done. Rounded down and held at 99, so
// "100" only ever means finished.
export function taskProgressPercent(task: TaskSnapshot): number {
  if (task.state === "done") return 100;
  const reads = verificationReads(task);
  const verifying = task.state === "verifying";
  const copyTotal = verifying ? (reads > 0 ? task.bytesTotal / reads : 0) : task.bytesTotal;
  const afterVerification = task.state === "writingMhl" || task.state === "ejecting";
  const copied = verifying || afterVerification ? copyTotal : task.bytesDone;
  const verified = verifying ? task.bytesDone : afterVerification ? copyTotal * reads : 0;
  const total = copyTotal * (1 + reads);
  if (!(total > 0)) return 0;
  return Math.max(0, Math.min(99, Math.floor(((copied + verified) / total) * 100)));
}

// Whether `task` copies (or copied) `volume`: by the card's place where this page knows which card
// the task was started for, else (the copy was started in another window) by the card's label.
export function taskCopiesCard(task: TaskSnapshot, volume: VolumeInfo, taskCards: Record<string, string>): boolean {
  const mountPoint = taskCards[task.id];
  return mountPoint !== undefined ? mountPoint === volume.mountPoint : task.cardLabel === volume.label;
}

// Whether a card is already taken care of, so it is no longer offered as ready: a task copies it
// and is under way or, where this page knows the task's card, has ended well.
export function cardIsTaken(volume: VolumeInfo, tasks: TaskSnapshot[], taskCards: Record<string, string>): boolean {
  return tasks.some((task) => {
    if (!taskCopiesCard(task, volume, taskCards)) return false;
    return !isTerminalTaskState(task.state) || (taskCards[task.id] !== undefined && task.state === "done");
  });
}

// The camera cards that can be copied from: a card that does not answer is shown apart, never
// offered.
export function cameraCards(volumes: VolumeInfo[]): VolumeInfo[] {
  return volumes.filter((volume) => volume.isCameraCard && !volume.notAnswering);
}

// The camera cards still waiting for a copy, in the order the program lists them.
export function readyCards(volumes: VolumeInfo[], tasks: TaskSnapshot[], taskCards: Record<string, string>): VolumeInfo[] {
  return cameraCards(volumes).filter((volume) => !cardIsTaken(volume, tasks, taskCards));
}
