import { describe, expect, it } from "vitest";
import type { TaskSnapshot } from "../../ipc/types";
import { copyStartIsBlocked, followedTaskId } from "./startRules";

describe("the ingest page's start", () => {
  it("is offered only for a ready plan with files, room, a confirmed notice and a backup folder when one is due", () => {
    const ready = {
      starting: false,
      ready: true,
      preview: { fileCount: 3, dests: [{ enough: true }, { enough: true }] },
      noticeShown: false,
      dualBackup: true,
      backupDir: "/mnt/backup",
    };
    const cases: [string, Record<string, unknown>, boolean][] = [
      ["a ready plan", {}, false],
      ["dual backup off without a folder", { dualBackup: false, backupDir: "" }, false],
      ["a start under way", { starting: true }, true],
      ["a plan not ready for the current choice", { ready: false }, true],
      ["no plan", { preview: null }, true],
      ["the previous copy not confirmed", { noticeShown: true }, true],
      ["a destination short of space", { preview: { fileCount: 3, dests: [{ enough: true }, { enough: false }] } }, true],
      ["nothing to copy", { preview: { fileCount: 0, dests: [] } }, true],
      ["a plan without its file count", { preview: { dests: [] } }, true],
      ["dual backup on with a blank folder", { backupDir: "   " }, true],
    ];
    for (const [name, change, blocked] of cases) {
      expect(copyStartIsBlocked({ ...ready, ...change } as typeof ready), name).toBe(blocked);
    }
  });
});

describe("the task the ingest page follows", () => {
  const task = (id: string, state: string) => ({ id, state }) as TaskSnapshot;
  it("is the named one, else the running one, else the first queued one", () => {
    const cards = { a: "/media/A", done: "/media/B" };
    const cases: [string, TaskSnapshot[], string | null, string | null, string | null][] = [
      ["the named card's copy under way", [task("done", "done"), task("a", "copying")], null, "/media/A", "a"],
      ["none for a named card whose copy ended", [task("done", "done"), task("a", "copying")], null, "/media/B", null],
      ["named, even when unknown", [task("a", "copying")], "zzz", null, "zzz"],
      ["named, though another card is named too", [task("a", "copying")], "a", "/media/B", "a"],
      ["none while another card is set up beside a running copy", [task("a", "copying")], null, "/media/B", null],
      ["the running one before queued ones", [task("q", "queued"), task("d", "done"), task("v", "verifying")], null, null, "v"],
      ["the first queued one", [task("d", "done"), task("q1", "queued"), task("q2", "queued")], null, null, "q1"],
      ["none when every task ended", [task("d", "done"), task("f", "failed"), task("c", "cancelled")], null, null, null],
    ];
    for (const [name, tasks, named, card, followed] of cases) expect(followedTaskId(tasks, named, card, cards), name).toBe(followed);
  });
});
