import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import {
  destinationVerifyNoteKey,
  destinationsIncomplete,
  percent,
  requestIdentity,
  splitPath,
  taskAction,
  translateTransferMessage,
} from "./transferModel";

describe("transfer percentages", () => {
  it("shows 100 only when done and never more than 99 before", () => {
    expect(percent("done", { bytesDone: 0, bytesTotal: 0, filesDone: 0, filesTotal: 0 })).toBe(100);
    expect(percent("verifying", { bytesDone: 10, bytesTotal: 10, filesDone: 1, filesTotal: 1 })).toBe(99);
    expect(percent("copying", { bytesDone: 1, bytesTotal: 3, filesDone: 0, filesTotal: 9 })).toBe(33);
    expect(percent("copying", { bytesDone: 0, bytesTotal: 0, filesDone: 1, filesTotal: 4 })).toBe(25);
    expect(percent("queued", { bytesDone: 0, bytesTotal: 0, filesDone: 0, filesTotal: 0 })).toBe(0);
  });
});

describe("transfer message translation", () => {
  const en = translatorFor("en");
  it("turns the program's blockers into the interface's texts", () => {
    expect(translateTransferMessage(en, "目标存储卷空间不足（已汇总同卷所有目的地）")).toBe(en("transfer.block.capacity"));
    expect(translateTransferMessage(en, "素材类别 Pending 需要明确目录映射")).toBe(en("transfer.block.pending"));
    expect(translateTransferMessage(en, "素材类别 Lut 需要明确目录映射")).toBe("LUT needs a folder mapping.");
    expect(translateTransferMessage(en, "asset.music.duration")).toBe(en("asset.music.duration"));
    expect(translateTransferMessage(en, "来源已变化，请重新预检：/a")).toBe("The source changed; check the copy again: /a");
    expect(translateTransferMessage(en, "传输发布记录缺少了一个字段")).toBe("传输发布记录缺少了一个字段");
  });
});

describe("a task whose stored record could not be read", () => {
  it("offers nothing to do, while every other state keeps its action", () => {
    const cases: [string, ReturnType<typeof taskAction>][] = [
      ["unreadable", null],
      ["done", null],
      ["queued", "cancel"],
      ["copying", "cancel"],
      ["verifying", "cancel"],
      ["failed", "retry"],
      ["cancelled", "retry"],
      ["interrupted", "retry"],
    ];
    for (const [state, action] of cases) expect(taskAction(state), state).toBe(action);
  });
});

describe("transfer requests", () => {
  it("waits for every destination of a file copy, never for an import", () => {
    expect(destinationsIncomplete({ sources: ["/a"], destinations: [""], verify: "quick" })).toBe(true);
    expect(destinationsIncomplete({ sources: ["/a"], destinations: ["/b", " "], verify: "quick" })).toBe(true);
    expect(destinationsIncomplete({ sources: ["/a"], destinations: [], verify: "quick", projectId: "p" })).toBe(false);
  });
  it("plans a request again only when what is sent changes", () => {
    const copy = { sources: ["/a"], destinations: ["/b"], verify: "quick" as const, assignments: { "/a": "logo" as const } };
    expect(requestIdentity(copy)).toBe(requestIdentity({ ...copy, assignments: {} }));
    expect(requestIdentity(copy)).not.toBe(requestIdentity({ ...copy, verify: "full" }));
  });
  it("splits a path into its name and folder", () => {
    expect(splitPath("/media/card/A001")).toEqual({ name: "A001", parent: "/media/card" });
    expect(splitPath("/top")).toEqual({ name: "top", parent: "/" });
  });
});

describe("a destination's verification note", () => {
  it.each([
    ["verified in full", true, "full", "transfer.verified"],
    ["verified, the source not read again", true, "fullDegraded", "transfer.verify.fullDegraded"],
    ["not verified", null, "none", "transfer.verify.none"],
    ["under way", null, null, null],
    // A file kept under its own name (or a copy read back different) fails the destination: the
    // files verified there before it do not make it read as verified, quick or full.
    ["failed after full verifications", false, "full", "transfer.verify.full"],
    ["failed after verifications that could not read the source again", false, "fullDegraded", "transfer.verify.full"],
    ["failed before any verification", false, null, null],
  ] as const)("%s", (_, verifyPassed, verifyDescription, key) => {
    expect(destinationVerifyNoteKey({ verifyPassed, verifyDescription })).toBe(key);
  });
});
