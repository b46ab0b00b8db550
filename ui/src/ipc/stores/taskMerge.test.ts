import { describe, expect, it } from "vitest";
import type { TaskSnapshot, TaskState } from "../types";
import { activeCardTask, mergeTaskSnapshot, reorderQueuedTasks, taskProgressPercent } from "./taskMerge";

const task = (id: string, state: TaskState, extra: Partial<TaskSnapshot> = {}): TaskSnapshot => ({ id, state, ...extra });
const order = (tasks: TaskSnapshot[]) => tasks.map((t) => `${t.id}:${t.state}`);

describe("mergeTaskSnapshot", () => {
  it("ignores late progress that would undo a state", () => {
    const held = [task("a", "verifying")];
    expect(mergeTaskSnapshot(held, task("a", "copying"))).toBe(held);
  });

  it("never brings a finished task back", () => {
    for (const finished of ["done", "failed", "cancelled"] as TaskState[]) {
      const held = [task("a", finished)];
      expect(mergeTaskSnapshot(held, task("a", "copying"))).toBe(held);
      expect(mergeTaskSnapshot(held, task("a", finished === "done" ? "failed" : "done"))).toBe(held);
    }
  });

  it("replaces in place and appends new tasks", () => {
    const merged = mergeTaskSnapshot([task("a", "copying", { copiedBytes: 1 })], task("a", "copying", { copiedBytes: 9 }));
    expect(merged[0].copiedBytes).toBe(9);
    expect(order(mergeTaskSnapshot(merged, task("b", "queued")))).toEqual(["a:copying", "b:queued"]);
  });

  it("moves a task that starts running ahead of the waiting ones", () => {
    const tasks = [task("x", "done"), task("q1", "queued"), task("q2", "queued"), task("r", "queued")];
    expect(order(mergeTaskSnapshot(tasks, task("r", "copying")))).toEqual(["x:done", "r:copying", "q1:queued", "q2:queued"]);
  });
});

describe("reorderQueuedTasks", () => {
  it("puts the named queued tasks first, in the slots queued tasks held", () => {
    const tasks = [task("a", "queued"), task("b", "copying"), task("c", "queued"), task("d", "queued")];
    expect(reorderQueuedTasks(tasks, ["c", "a"]).map((t) => t.id)).toEqual(["c", "b", "a", "d"]);
  });
  it("ignores unknown, repeated and running ids", () => {
    const tasks = [task("a", "queued"), task("b", "copying"), task("c", "queued")];
    expect(reorderQueuedTasks(tasks, ["zz", "c", "c", "b"]).map((t) => t.id)).toEqual(["c", "b", "a"]);
  });
});

describe("sidebar progress", () => {
  it.each([
    [45, 100, 45],
    [996, 1000, 99],
    [1000, 1000, 99],
    [5, 0, 0],
  ])("%d of %d bytes shows %d", (copiedBytes, totalBytes, percent) => {
    expect(taskProgressPercent(task("a", "copying", { copiedBytes, totalBytes }))).toBe(percent);
  });
  it("takes the first task that has not ended", () => {
    expect(activeCardTask([task("a", "done"), task("b", "queued"), task("c", "copying")])?.id).toBe("b");
    expect(activeCardTask([task("a", "failed")])).toBeUndefined();
  });
});
