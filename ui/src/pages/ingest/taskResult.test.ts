import { describe, expect, it } from "vitest";
import recorded from "../../../test/fixtures/task-snapshots.json";
import type { DestStatus, TaskResult, TaskSnapshot } from "../../ipc/types";
import { translatorFor } from "../../i18n/translate";
import { destinationFolder, destinationHolding, destinationName, doneTitle, failureDestination, groupFailures, splitFailureReason, verificationOutcome } from "./taskResult";

const result = (recorded as unknown as { done: TaskSnapshot }).done.result as TaskResult;

describe("the result of a stopped copy", () => {
  it("says what became of the verification: not run, passed, cancelled, given up or failed", () => {
    const kept: DestStatus = { path: "/w/夜景", label: "夜景", ok: true };
    const lost: DestStatus = { path: "/b/夜景", label: "夜景", ok: false, note: "目标盘已断开，请重新连接后重试" };
    const kLostAfterVerification =
      "备份目的地“夜景”（磁盘“备份盘”）所在的文件系统变成了只读，这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告";
    const cases: [string, Partial<TaskResult>, DestStatus[], ReturnType<typeof verificationOutcome>][] = [
      ["cancelled during the copy", { verifyPassed: false, verifyDesc: [] }, [kept], "notRun"],
      ["verification asked for none", { verifyMode: "none", verifyPassed: false, verifyDesc: [] }, [kept], "none"],
      ["verified and failed", { verifyPassed: false, verifyDesc: ["完整校验发现 1 个问题(已校验 3 文件)"] }, [kept], "failed"],
      ["verified and passed", {}, [kept], "passed"],
      [
        "what was read back passed, a file kept under its own name holds other bytes",
        { verifyPassed: false, verifyDesc: ["完整校验读回的 4 个文件没有问题；“DCIM/IMG_0002.JPG”的原名下仍是与源文件不同的内容，已原样保留"] },
        [kept],
        "failed",
      ],
      ["cancelled while verifying", { verifyPassed: false, verifyDesc: ["快速校验中途取消(已校验 2 文件)", "快速校验中途取消(已校验 0 文件)"] }, [kept, kept], "cancelled"],
      [
        "one destination passed, the other given up before a file of it was verified",
        { verifyPassed: false, verifyDesc: ["快速校验通过(4 文件)", "快速校验发现 1 个问题(已校验 0 文件)"] },
        [kept, lost],
        "givenUp",
      ],
      [
        "one destination passed, the other given up during the copy",
        { verifyPassed: false, verifyDesc: ["快速校验通过(4 文件)", "快速校验没有进行:这份副本已放弃"] },
        [kept, lost],
        "givenUp",
      ],
      [
        "given up after some of its files were verified",
        { verifyPassed: false, verifyDesc: ["快速校验通过(4 文件)", "快速校验未覆盖全部文件:2 个文件没有拷到这里(已校验 2 文件)"] },
        [kept, lost],
        "failed",
      ],
      [
        "verified at both, then the backup lost before its MHL list and report were written",
        {
          verifyDesc: ["快速校验通过(12 文件)", "快速校验通过(12 文件)"],
          failed: [
            { relPath: "MHL 清单", destLabel: "夜景", reason: kLostAfterVerification, destIndex: 1 },
            { relPath: "拷卡报告", destLabel: "夜景", reason: kLostAfterVerification, destIndex: 1 },
          ],
        },
        [kept, lost],
        "passed",
      ],
      [
        "the same, as a record of an older build keeps it",
        {
          verifyPassed: false,
          verifyDesc: ["快速校验通过(12 文件)", "快速校验通过(12 文件)"],
          failed: [{ relPath: "", destLabel: "夜景", reason: kLostAfterVerification, destIndex: 1 }],
        },
        [kept, lost],
        "passed",
      ],
      [
        "verified clean at both, yet a file never reached the lost one",
        {
          verifyPassed: false,
          verifyDesc: ["快速校验通过(12 文件)", "快速校验通过(11 文件)"],
          failed: [
            { relPath: "DCIM/A012.MOV", destLabel: "夜景", reason: "写入目标文件失败:Input/output error", destIndex: 1 },
            { relPath: "", destLabel: "夜景", reason: kLostAfterVerification, destIndex: 1 },
          ],
        },
        [kept, lost],
        "failed",
      ],
      ["nothing found at a destination still in place", { verifyPassed: false, verifyDesc: ["快速校验发现 1 个问题(共 0 文件)"] }, [kept], "failed"],
      ["a problem found beside a cancel", { verifyPassed: false, verifyDesc: ["快速校验中途取消(已校验 2 文件)", "快速校验发现 1 个问题(共 3 文件)"] }, [kept, kept], "failed"],
    ];
    for (const [name, change, dests, outcome] of cases) expect(verificationOutcome({ ...result, ...change }, dests), name).toBe(outcome);
  });

  it("says once what failed many files alike, per destination, in the order met", () => {
    const dests: DestStatus[] = [
      { path: "/w/夜景", label: "夜景", ok: true },
      { path: "/b/夜景", label: "夜景", ok: false },
    ];
    const gone = "校验时“/b/夜景”已不在原处（被移走、删除，或所在的盘已断开），没能校验";
    const failed = [
      { relPath: "A.MOV", destLabel: "夜景", destIndex: 1, reason: gone },
      { relPath: "B.MOV", destLabel: "夜景", destIndex: 0, reason: gone },
      { relPath: "C.MOV", destLabel: "夜景", destIndex: 1, reason: gone },
      { relPath: "D.MOV", destLabel: "夜景", destIndex: 1, reason: "目标盘空间不足" },
      { relPath: "（目的地完整刷盘）", destLabel: "备份", reason: gone },
    ];
    expect(groupFailures(dests, failed)).toEqual([
      { destIndex: 1, destLabel: "", reason: gone, files: ["A.MOV", "C.MOV"] },
      { destIndex: 0, destLabel: "", reason: gone, files: ["B.MOV"] },
      { destIndex: 1, destLabel: "", reason: "目标盘空间不足", files: ["D.MOV"] },
      { destIndex: -1, destLabel: "备份", reason: gone, files: ["（目的地完整刷盘）"] },
    ]);
  });

  it("leads a failure with the program's reason and keeps the system's text for the details", () => {
    expect(splitFailureReason("读取源文件失败：Input/output error")).toEqual({ short: "读取源文件失败", detail: "Input/output error" });
    expect(splitFailureReason("Could not read the source file: Input/output error")).toEqual({
      short: "Could not read the source file",
      detail: "Input/output error",
    });
    expect(splitFailureReason("读取源文件失败:Input/output error")).toEqual({ short: "读取源文件失败", detail: "Input/output error" });
    expect(splitFailureReason("目标盘已中止，这个文件尚未写入")).toEqual({ short: "目标盘已中止，这个文件尚未写入", detail: "" });
  });
});

describe("where a destination lies", () => {
  it("names the end of the folder holding the project folder", () => {
    expect(destinationFolder("/tmp/e2e/work/2026-03-01_夜景")).toBe("…/e2e/work");
    expect(destinationFolder("/tmp/e2e/backup-disk/day1/2026-03-01_夜景")).toBe("…/backup-disk/day1");
    expect(destinationFolder("/srv/夜景")).toBe("/srv");
    expect(destinationFolder("/夜景")).toBe("/");
  });
});

describe("two destinations that share the project folder's name", () => {
  const en = translatorFor("en");
  const dests: DestStatus[] = [
    { path: "/media/u/WORK-SSD/夜景", label: "夜景", ok: true, role: "work", disk: "WORK-SSD" },
    { path: "/srv/backup/夜景", label: "夜景", ok: false, role: "backup", disk: "BACKUP-HDD" },
  ];

  it("names each by its role and its disk, and by its folder only where the folder says more", () => {
    expect(destinationName(en, dests, 0)).toEqual({ role: "Working disk", disk: "WORK-SSD", label: "夜景" });
    expect(destinationName(en, dests, 1)).toEqual({ role: "Backup disk", disk: "BACKUP-HDD", label: "夜景" });
    // A volume named by its own folder; a snapshot of an older build without role or disk.
    expect(destinationName(en, [{ path: "/media/u/CARD2", label: "CARD2", ok: true, disk: "CARD2" }], 0)).toEqual({
      role: "Working disk",
      disk: "CARD2",
      label: "",
    });
    expect(destinationName(en, [dests[0], { path: "/b/夜景", label: "夜景", ok: true }], 1)).toEqual({ role: "Backup disk", disk: "", label: "夜景" });
  });

  it("files each failure under the destination it was bound for", () => {
    const cases: [string, { destLabel: string; destIndex?: number }, DestStatus[], number][] = [
      ["by its place", { destLabel: "夜景", destIndex: 1 }, dests, 1],
      ["a place beyond the list", { destLabel: "夜景", destIndex: 2 }, dests, -1],
      ["an older record, a label both carry", { destLabel: "夜景" }, dests, -1],
      ["an older record, a label one carries", { destLabel: "备份盘" }, [dests[0], { ...dests[1], label: "备份盘" }], 1],
      ["a failure of no destination", { destLabel: "" }, dests, -1],
    ];
    for (const [name, file, list, index] of cases) expect(failureDestination(list, { relPath: "A.MOV", reason: "r", ...file }), name).toBe(index);
  });

  it("finds the destination a written list lies in by its path", () => {
    expect(destinationHolding(dests, "/srv/backup/夜景/REPORTS/a.mhl")).toBe(1);
    expect(destinationHolding(dests, "/srv/backup/夜景2/a.mhl")).toBe(-1);
  });
});

describe("the headline of a stopped copy", () => {
  const done = (recorded as unknown as { done: TaskSnapshot }).done;
  const en = translatorFor("en");
  const failedFile = (reason: string) => ({ relPath: "DCIM/A.JPG", destLabel: "Night", reason });

  it("says a full disk where the copy or any of its files met one, a retry's included", () => {
    const cases: [string, Partial<TaskSnapshot>, string][] = [
      ["the copy's own message", { state: "failed", message: "目标盘空间不足，请清理空间或更换磁盘后重试" }, "Copy did not complete: the disk is full"],
      [
        "a retry whose files met a full disk",
        { state: "failed", message: "有 2 项素材或校验产物未完整落定,卡先别格式化", result: { ...result, failed: [failedFile("目标盘空间不足")] } },
        "Copy did not complete: the disk is full",
      ],
      ["another failure", { state: "failed", message: "存储卡“A001”已被拔出或弹出", result: { ...result, failed: [] } }, "Copy did not complete"],
      ["cancelled", { state: "cancelled", message: "目标盘空间不足" }, "Copy cancelled"],
    ];
    for (const [name, change, title] of cases) expect(doneTitle(en, { ...done, ...change } as TaskSnapshot), name).toBe(title);
  });
});
