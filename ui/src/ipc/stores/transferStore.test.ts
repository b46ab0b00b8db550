import { describe, expect, it } from "vitest";
import type { TransferTaskSnapshot } from "../types";
import { addPaths, startTransferMonitor, transferPollDelay, upsertTask } from "./transferStore";

const snap = (id: string, state: string, createdAt = "2026-01-01T00:00:00Z"): TransferTaskSnapshot => ({ id, state, createdAt });

describe("transfer store", () => {
  it("keeps tasks newest first and replaces by id", () => {
    let tasks = upsertTask([], snap("a", "queued", "2026-01-01T00:00:00Z"));
    tasks = upsertTask(tasks, snap("b", "queued", "2026-01-02T00:00:00Z"));
    tasks = upsertTask(tasks, snap("a", "copying", "2026-01-01T00:00:00Z"));
    expect(tasks.map((t) => `${t.id}:${t.state}`)).toEqual(["b:queued", "a:copying"]);
  });
  it("adds paths once and drops empty ones", () => {
    expect(addPaths(["/a"], ["", "/b", "/a", "/b"])).toEqual(["/a", "/b"]);
  });
});

describe("transfer monitor", () => {
  it("backs off on refusals in a row up to 30 s and keeps its pace while answered", () => {
    expect([0, 1, 2, 3, 4, 5, 50].map(transferPollDelay)).toEqual([1800, 3600, 7200, 14400, 28800, 30000, 30000]);
  });

  it("lets an event that came during a listing win over that listing, and completes a task once", async () => {
    let emit: (task: TransferTaskSnapshot) => void = () => undefined;
    let answerListing: (tasks: TransferTaskSnapshot[]) => void = () => undefined;
    const delivered: string[] = [];
    const completed: string[] = [];
    const monitor = startTransferMonitor({
      list: () => new Promise((resolve) => (answerListing = resolve)),
      subscribe: async (callback) => {
        emit = callback;
        return () => undefined;
      },
      alreadyCompleted: ["old"],
      onTask: (t) => delivered.push(`${t.id}:${t.state}`),
      onComplete: (t) => completed.push(t.id),
      onError: () => undefined,
    });
    await Promise.resolve();
    const listing = monitor.refresh();
    expect(monitor.refresh()).toBe(listing);
    emit(snap("t1", "done"));
    answerListing([snap("t1", "copying"), snap("old", "done"), snap("t2", "done")]);
    await listing;
    emit(snap("t2", "done"));
    expect(delivered).toEqual(["t1:done", "old:done", "t2:done", "t2:done"]);
    expect(completed).toEqual(["t1", "t2"]);
    monitor.dispose();
    emit(snap("t3", "done"));
    expect(completed).toEqual(["t1", "t2"]);
  });

  it("reports a failing listing and clears the report with a good one", async () => {
    const errors: unknown[] = [];
    let fail = true;
    const monitor = startTransferMonitor({
      list: async () => {
        if (fail) throw "down";
        return [];
      },
      subscribe: () => Promise.reject("no events"),
      onTask: () => undefined,
      onComplete: () => undefined,
      onError: (e) => errors.push(e),
    });
    await monitor.refresh();
    fail = false;
    await monitor.refresh();
    expect(errors).toEqual(["down", null]);
  });
});
