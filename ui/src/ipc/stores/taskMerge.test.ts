import { describe, expect, it } from "vitest";
import recorded from "../../../test/fixtures/task-snapshots.json";
import type { TaskSnapshot, TaskState, VolumeInfo } from "../types";
import { activeCardTask, cardIsTaken, mergeTaskSnapshot, readyCards, reorderQueuedTasks, taskCopiesCard, taskProgressPercent } from "./taskMerge";

// Snapshots as the program sends them (recorded; e2e/taskSnapshots.test.mjs keeps them true).
const real = recorded as unknown as Record<"queued" | "copying" | "verifying" | "writingMhl" | "done", TaskSnapshot>;
const task = (id: string, state: TaskState, extra: Partial<TaskSnapshot> = {}): TaskSnapshot => ({ ...real.queued, id, state, ...extra });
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
    const merged = mergeTaskSnapshot([task("a", "copying", { bytesDone: 1 })], task("a", "copying", { bytesDone: 9 }));
    expect(merged[0].bytesDone).toBe(9);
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

describe("overall progress", () => {
  // A copy to two disks with full verification, as the program reported it: the copy 73 % done,
  // then the verification (three reads of the copy) just begun, then half done.
  const copying = { ...real.copying, bytesDone: Math.ceil(real.copying.bytesTotal * 0.73) };
  const verifyingStart = real.verifying;
  const verifyingHalf = { ...real.verifying, bytesDone: real.verifying.bytesTotal / 2 };

  it("moves forward through every phase and reaches 100 only when done", () => {
    const sequence = [real.queued, real.copying, copying, verifyingStart, verifyingHalf, real.writingMhl, real.done];
    const shown = sequence.map(taskProgressPercent);
    expect(shown[2]).toBeGreaterThan(0);
    for (let i = 1; i < shown.length; i++) expect(shown[i], `step ${i}: ${shown}`).toBeGreaterThanOrEqual(shown[i - 1]);
    expect(shown.slice(-2)).toEqual([99, 100]);
  });

  it("weighs the copy and each verification read alike", () => {
    // The copy is a quarter of the reads of two disks with full verification.
    expect(taskProgressPercent(copying)).toBe(18);
    expect(taskProgressPercent(verifyingStart)).toBe(25);
    expect(taskProgressPercent(verifyingHalf)).toBe(62);
    expect(taskProgressPercent({ ...copying, verifyMode: "none" })).toBe(73);
  });

  it.each([
    [996, 1000, 99],
    [5, 0, 0],
  ])("%d of %d bytes without verification shows %d", (bytesDone, bytesTotal, percent) => {
    expect(taskProgressPercent({ ...real.copying, verifyMode: "none", bytesDone, bytesTotal })).toBe(percent);
  });

  it("takes the first task that has not ended", () => {
    expect(activeCardTask([task("a", "done"), task("b", "queued"), task("c", "copying")])?.id).toBe("b");
    expect(activeCardTask([task("a", "failed")])).toBeUndefined();
  });
});

describe("cards offered as ready", () => {
  const volume = (mountPoint: string, label: string): VolumeInfo => ({ mountPoint, label, totalBytes: 1, freeBytes: 0, isCameraCard: true });
  const a = volume("/media/A", "EOS_DIGITAL");
  const b = volume("/media/B", "EOS_DIGITAL");

  it("leaves out the card a known task copies or has copied, and no other of the same label", () => {
    const cards = { t1: a.mountPoint };
    expect(readyCards([a, b], [task("t1", "copying", { cardLabel: a.label })], cards)).toEqual([b]);
    expect(readyCards([a, b], [task("t1", "done", { cardLabel: a.label })], cards)).toEqual([b]);
    expect(readyCards([a, b], [task("t1", "failed", { cardLabel: a.label })], cards)).toEqual([a, b]);
  });

  it("without a record, takes a card whose label a running task carries", () => {
    expect(cardIsTaken(a, [task("t1", "copying", { cardLabel: "EOS_DIGITAL" })], {})).toBe(true);
    expect(cardIsTaken(a, [task("t1", "done", { cardLabel: "EOS_DIGITAL" })], {})).toBe(false);
  });

  it("knows the card of a copy started in another window by its label, never offering it as the next", () => {
    const other = volume("/media/C", "A002");
    const done = task("t1", "done", { cardLabel: a.label });
    expect(taskCopiesCard(done, a, {})).toBe(true);
    expect(taskCopiesCard(done, other, {})).toBe(false);
    // Where this page started it, the place decides: a second card of the same label is another card.
    expect(taskCopiesCard(done, b, { t1: a.mountPoint })).toBe(false);
  });
});
