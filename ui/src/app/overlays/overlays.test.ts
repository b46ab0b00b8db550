import { describe, expect, it } from "vitest";
import recorded from "../../../test/fixtures/task-snapshots.json";
import type { TaskResult, TaskSnapshot } from "../../ipc/types";
import { resolveDropTarget } from "./dropTarget";
import { compareTaskStates, queueFinishedTask, watchedTaskId } from "./finishedTasks";

const done = (recorded as unknown as { done: TaskSnapshot }).done;
const task = (id: string, state: TaskSnapshot["state"], result?: Partial<TaskResult>): TaskSnapshot => ({
  ...done,
  id,
  state,
  result: result && { ...done.result!, ...result },
});

describe("compareTaskStates", () => {
  it("only records on the first comparison", () => {
    const first = compareTaskStates(null, [task("a", "done")]);
    expect(first.newlyFinished).toEqual([]);
    const second = compareTaskStates(first.recorded, [task("a", "done"), task("b", "failed")]);
    expect(second.newlyFinished.map((t) => t.id)).toEqual(["b"]);
  });

  it("counts a verified completion once, only from a running state and without failed files", () => {
    const recorded = new Map([
      ["a", "verifying"],
      ["b", "copying"],
      ["c", "writingMhl"],
    ] as const);
    const now = [
      task("a", "done", { verifyPassed: true, failed: [] }),
      task("b", "done", { verifyPassed: true, failed: [{ relPath: "x", destLabel: "", reason: "r" }] }),
      task("c", "done", { verifyPassed: false, failed: [] }),
    ];
    const compared = compareTaskStates(new Map(recorded), now);
    expect(compared.verifiedCompletions.map((t) => t.id)).toEqual(["a"]);
    expect(compareTaskStates(compared.recorded, now).verifiedCompletions).toEqual([]);
  });
});

describe("queueFinishedTask", () => {
  it("puts failures behind earlier failures and ahead of successes", () => {
    let queue: TaskSnapshot[] = [];
    queue = queueFinishedTask(queue, task("d1", "done"));
    queue = queueFinishedTask(queue, task("f1", "failed"));
    queue = queueFinishedTask(queue, task("d2", "done"));
    queue = queueFinishedTask(queue, task("f2", "failed"));
    queue = queueFinishedTask(queue, task("d1", "failed"));
    expect(queue.map((t) => t.id)).toEqual(["f1", "f2", "d1", "d2"]);
  });
  it("knows the watched task only on the ingest page", () => {
    expect(watchedTaskId("/ingest", "?task=7")).toBe("7");
    expect(watchedTaskId("/copy", "?task=7")).toBe(null);
  });
});

// Just enough of an element for `closest`.
function fakeElement(attributes: Record<string, string>, parent: { closest(selector: string): unknown } | null = null): Element {
  const self = {
    getAttribute: (name: string) => attributes[name] ?? null,
    closest(selector: string): unknown {
      const name = /^\[([^\]=]+)/.exec(selector)![1];
      return name in attributes ? self : parent ? parent.closest(selector) : null;
    },
  };
  return self as unknown as Element;
}

describe("resolveDropTarget", () => {
  const grid = fakeElement({ "data-transfer-project-grid": "" });
  const card = fakeElement({ "data-transfer-project": "p1" }, grid);
  it.each([
    [true, "/settings", null, "dialog"],
    [false, "/copy", null, "copy"],
    [false, "/projects", card, "project"],
    [false, "/projects", grid, "none"],
    [false, "/projects", fakeElement({}), "picker"],
    [false, "/projects/a%20b", null, "project"],
    [false, "/settings", null, "none"],
  ])("dialog %s on %s", (dialog, route, element, kind) => {
    expect(resolveDropTarget(dialog as boolean, route as string, element as Element | null).kind).toBe(kind);
  });
  it("decodes the project of the detail route", () => {
    expect(resolveDropTarget(false, "/projects/a%20b", null)).toMatchObject({ projectId: "a b" });
  });
});
