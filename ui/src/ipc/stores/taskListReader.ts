import type { TaskSnapshot } from "../types";
import { mergeTaskSnapshot } from "./taskMerge";

export interface TaskListReaderDeps {
  list(): Promise<TaskSnapshot[]>;
  // Takes each list that was read, with the snapshots that arrived meanwhile merged over it.
  publish(tasks: TaskSnapshot[]): void;
}

export interface TaskListReader {
  // To be told of every task snapshot, so that a list read meanwhile does not hide it.
  noteEvent(snapshot: TaskSnapshot): void;
  read(): Promise<void>;
}

// The card tasks' list is read when the page starts, when the program answers again after it was
// lost, and after a start whose task no event has brought yet. Events keep coming while the list
// is on its way, and one of them may be newer than the list: it is merged over the list rather
// than lost under it. A copy held before it begins sends nothing more, so a snapshot lost this
// way would leave the page without the copy until it moved on.
export function taskListReader(deps: TaskListReaderDeps): TaskListReader {
  const reading = new Set<TaskSnapshot[]>();
  return {
    noteEvent(snapshot) {
      for (const pending of reading) pending.push(snapshot);
    },
    async read() {
      const pending: TaskSnapshot[] = [];
      reading.add(pending);
      try {
        let tasks = await deps.list();
        for (const snapshot of pending) tasks = mergeTaskSnapshot(tasks, snapshot);
        deps.publish(tasks);
      } finally {
        reading.delete(pending);
      }
    },
  };
}
