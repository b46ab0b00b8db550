import { beforeEach, describe, expect, it, vi } from "vitest";

// The program's list of interrupted copies, answered when the test says, and its word that the
// texts of interrupted runs landed, heard once the test lets the subscription hold.
const interruptedSessions = vi.fn();
vi.mock("../../ipc/commands/copies", () => ({ interruptedSessions: () => interruptedSessions() }));
let told: (() => void) | null = null;
let subscribed: (off: () => void) => void = () => undefined;
const unsubscribe = vi.fn();
vi.mock("../../ipc/core", () => ({
  listen: (event: string, handler: (payload: unknown) => void) =>
    new Promise<() => void>((resolve) => {
      expect(event).toBe("interrupted://told");
      told = () => handler(null);
      subscribed = resolve;
    }),
}));

const { followInterruptedSessions } = await import("./interruptedSessions");

const flush = () => new Promise((r) => setTimeout(r, 0));
const session = (message?: string) => ({
  id: "s1",
  projectId: "p1",
  cardLabel: "A001",
  cameraSlot: "A",
  startedAt: "2026-03-01T10:00:00+08:00",
  ...(message ? { message } : {}),
});
const kLeft = "ext4 上中断的文件“/media/u/备份/A001/C0001.MP4”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入";

describe("the interrupted copies the banner follows", () => {
  let answers: ((list: unknown) => void)[];
  beforeEach(() => {
    answers = [];
    told = null;
    unsubscribe.mockReset();
    interruptedSessions.mockReset();
    interruptedSessions.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
  });

  it("shows the files a run left once the program says their texts landed, without a reload", async () => {
    const shown: unknown[] = [];
    const stop = followInterruptedSessions((list) => shown.push(list));
    // Read at once: the program has not looked at the destinations yet.
    answers[0]([session()]);
    await flush();
    expect(shown).toEqual([[session()]]);

    // The subscription holds: read again, as the word may have come before it.
    subscribed(unsubscribe);
    await flush();
    expect(interruptedSessions).toHaveBeenCalledTimes(2);
    answers[1]([session()]);
    await flush();

    // The texts landed: read again, and the file shows.
    told?.();
    expect(interruptedSessions).toHaveBeenCalledTimes(3);
    answers[2]([session(kLeft)]);
    await flush();
    expect(shown.at(-1)).toEqual([session(kLeft)]);

    stop();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("drops a read answered after a later one began, and shows nothing once stopped", async () => {
    const shown: unknown[] = [];
    const stop = followInterruptedSessions((list) => shown.push(list));
    subscribed(unsubscribe);
    await flush();
    told?.();
    // The newest read answers first with the file; the first read, older, answers last.
    answers[2]([session(kLeft)]);
    answers[1]([session(kLeft)]);
    answers[0]([session()]);
    await flush();
    expect(shown).toEqual([[session(kLeft)]]);

    stop();
    told?.();
    answers[3]?.([session()]);
    await flush();
    expect(shown).toEqual([[session(kLeft)]]);
  });

  it("lets go of a subscription that holds only after the banner went away", async () => {
    const stop = followInterruptedSessions(() => undefined);
    stop();
    subscribed(unsubscribe);
    await flush();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    expect(interruptedSessions).toHaveBeenCalledTimes(1);
  });
});
