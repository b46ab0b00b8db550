import { describe, expect, it } from "vitest";
import recorded from "../../test/fixtures/task-snapshots.json";
import type { TaskSnapshot, TaskState, TransferTaskSnapshot, VolumeInfo } from "../ipc/types";
import { ingestBadge, transferPillCount, type IngestBadge } from "./taskFigures";

// Snapshots as the program sends them (recorded; e2e/taskSnapshots.test.mjs keeps them true).
const real = recorded as unknown as Record<"queued" | "copying", TaskSnapshot>;
const card = (mountPoint: string, label: string, extra: Partial<VolumeInfo> = {}): VolumeInfo => ({
  mountPoint,
  label,
  totalBytes: 1,
  freeBytes: 0,
  isCameraCard: true,
  ...extra,
});
const cardA = card("/media/CARD_A", "CARD_A");
const cardB = card("/media/CARD_B", "CARD_B");
const copy = (id: string, state: TaskState, extra: Partial<TaskSnapshot> = {}): TaskSnapshot => ({
  ...real.copying,
  id,
  state,
  cardLabel: `CARD_${id}`,
  verifyMode: "none",
  bytesDone: 0,
  bytesTotal: 1000,
  ...extra,
});
const stuck = "磁盘 /media/backup 没有响应，任务在等待它恢复";
const givenUp = "已取消；磁盘 /media/backup 没有响应，未完成的文件会在下次运行时清理";

// What the badge says, in short: "A 40%", "B queued 0%", "2 ready", "?" or "".
function read(badge: IngestBadge): string {
  switch (badge.kind) {
    case "progress":
      return `${badge.task.id}${badge.queued ? " queued" : ""} ${badge.percent}%`;
    case "ready":
      return `${badge.cards} ready`;
    case "unknown":
      return "?";
    case "none":
      return "";
  }
}

describe("the card-ingest badge", () => {
  // Both cards stay inserted unless a case says otherwise; this page started both copies.
  const taskCards = { A: cardA.mountPoint, B: cardB.mountPoint };
  it.each<[string, TaskSnapshot[], string, Partial<{ volumes: VolumeInfo[]; dismissed: string[]; connected: boolean }>?]>([
    ["one copy held before its first byte, one queued", [copy("A", "copying"), copy("B", "queued")], "A 0%"],
    ["one copying, one queued", [copy("A", "copying", { bytesDone: 400 }), copy("B", "queued")], "A 40%"],
    ["waiting on a disk that stopped answering", [copy("A", "copying", { bytesDone: 730, message: stuck }), copy("B", "queued")], "A 73%"],
    ["only a queued one (behind a file copy)", [copy("A", "done"), copy("B", "queued")], "B queued 0%"],
    ["given up, the next one started", [copy("A", "cancelled", { bytesDone: 730, message: givenUp }), copy("B", "copying", { bytesDone: 10 })], "B 1%"],
    ["given up alone: its card is offered again", [copy("A", "cancelled", { message: givenUp })], "1 ready", { volumes: [cardA] }],
    ["failed alone: its card is offered again", [copy("A", "failed")], "1 ready", { volumes: [cardA] }],
    ["both ended well, cards still in", [copy("A", "done"), copy("B", "done")], ""],
    ["ended, a new card inserted", [copy("A", "done"), copy("B", "done")], "1 ready", { volumes: [cardA, cardB, card("/media/C", "CARD_C")] }],
    ["a new card dismissed", [], "", { volumes: [card("/media/C", "CARD_C")], dismissed: ["/media/C"] }],
    ["a card that does not answer", [], "", { volumes: [card("/media/C", "CARD_C", { notAnswering: true })] }],
    ["not a camera card", [], "", { volumes: [card("/media/C", "USB", { isCameraCard: false })] }],
    ["copies known when the program stopped answering", [copy("A", "copying", { bytesDone: 400 }), copy("B", "queued")], "?", { connected: false }],
    ["cards known when the program stopped answering", [], "", { volumes: [cardA], connected: false }],
  ])("%s", (_case, tasks, expected, given = {}) => {
    const { volumes = [cardA, cardB], dismissed = [], connected = true } = given;
    expect(read(ingestBadge({ tasks, volumes, dismissed, taskCards, connected }))).toBe(expected);
  });
});

describe("the transfer pill's count", () => {
  const transfer = (id: string, state: string): TransferTaskSnapshot => ({ id, state, createdAt: `2026-03-01T10:0${id}:00Z` });

  // A transfer given up on a disk that stopped answering is reported cancelled.
  it("counts every transfer that has not ended, and only those", () => {
    const states = ["queued", "copying", "verifying", "done", "failed", "cancelled", "interrupted", "unreadable"];
    const tasks = states.map((state, i) => transfer(String(i), state));
    expect(transferPillCount(tasks, true)).toBe(3);
    expect(transferPillCount(tasks.slice(3), true)).toBeNull();
  });

  it("shows no figure it cannot know while the program does not answer", () => {
    expect(transferPillCount([transfer("1", "copying")], false)).toBe("?");
    expect(transferPillCount([transfer("1", "done")], false)).toBeNull();
  });
});
