import { describe, expect, it } from "vitest";
import { kLanguages } from "../../i18n/languages";
import { programText } from "../../i18n/programTexts";
import { translatorFor } from "../../i18n/translate";
import type { CopyRecoveryInspection } from "../../ipc/commands/copies";
import { leftAtDestinations, leftFileTags, recoveryReasons, recoveryStatusText, type LeftFile } from "./recoveryStatus";

// As the program answers the check of a copy whose verification found the backup's IMG_0002.JPG
// different from the card: nothing unfinished, the damaged copy still under its own name.
const damagedAtBackup: CopyRecoveryInspection = {
  files: [],
  blockers: [],
  left: [{ relPath: "DCIM/100CANON/IMG_0002.JPG", destIndex: 1, destination: "/media/wrangler/B001/夜景备份/A001" }],
};
const clearInspection: CopyRecoveryInspection = { files: [], blockers: [], left: [] };

const statusOf = (inspection: CopyRecoveryInspection, given: LeftFile[], lang = "en") =>
  recoveryStatusText(translatorFor(lang), {
    loading: false,
    waiting: false,
    error: null,
    inspection,
    left: leftAtDestinations(given, inspection),
  });

describe("the recovery check of a copy whose verification failed", () => {
  it("on the project page, names the damaged copy the check found instead of telling the destination clear", () => {
    const expected = {
      "zh-CN": "仍在目标位置原来的名字下",
      "zh-TW": "仍在目標位置原來的名稱下",
      en: "still at the destination under their own names",
      ja: "保存先に元の名前のまま残っています",
    } as const;
    for (const { code } of kLanguages) {
      const status = statusOf(damagedAtBackup, [], code);
      expect(status, code).toContain(expected[code]);
      expect(status, code).toBe(translatorFor(code)("ingest.recoveryLeftUnderFinalNames"));
    }
    expect(leftAtDestinations([], damagedAtBackup)).toEqual([
      { path: "DCIM/100CANON/IMG_0002.JPG", where: "/media/wrangler/B001/夜景备份/A001", destIndex: 1 },
    ]);
  });

  it("tells a destination clear only when nothing stands there", () => {
    expect(statusOf(clearInspection, [])).toBe("Nothing was left behind at the destination; it is safe to retry.");
  });

  it("names a file once where the task's result already named it, and keeps the result's own", () => {
    const named: LeftFile[] = [
      { path: "DCIM/100CANON/IMG_0002.JPG", where: "Backup", destIndex: 1 },
      { path: "DCIM/100CANON/IMG_0003.JPG", where: "Backup", destIndex: 1 },
    ];
    expect(leftAtDestinations(named, damagedAtBackup)).toEqual(named);
    // The same path at the other destination is another file.
    const atWork = [{ ...named[0], where: "Work", destIndex: 0 }];
    expect(leftAtDestinations(atWork, damagedAtBackup).map((file) => file.destIndex)).toEqual([0, 1]);
    expect(statusOf(clearInspection, named)).toBe(translatorFor("en")("ingest.recoveryLeftUnderFinalNames"));
  });

  it("says unfinished files first, and a destination it could not look at as held back", () => {
    const unfinished = { ...damagedAtBackup, files: [{ path: "/x/IMG_0004.JPG", actualBytes: 1, expectedBytes: 2 }] };
    expect(statusOf(unfinished, [])).toBe(translatorFor("en")("ingest.recoveryBlocked"));
    expect(statusOf({ ...damagedAtBackup, blockers: ["磁盘只读"] }, [])).toBe(translatorFor("en")("ingest.recoveryHeldBack"));
  });

  it("tells a reason it knows as it stands, in every language, and heads only what it could not confirm", () => {
    // As the program answers the check of a copy whose backup disk is away, whose project disk
    // turned read-only, and one of whose destinations could not be read.
    const away = "目标盘“T7”未挂载，请重新连接后再重试";
    const readOnly = "项目目录所在的磁盘“T7”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试";
    const unread = "文件操作失败:Input/output error (os error 5)";
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      const known = recoveryReasons(t, null, { ...clearInspection, refusals: [away, readOnly] });
      expect(known.unconfirmed, code).toEqual([]);
      expect(known.known, code).toEqual([programText(away, t), programText(readOnly, t)]);
      if (code !== "zh-CN") for (const reason of known.known) expect([away, readOnly], code).not.toContain(reason);
      expect(statusOf({ ...clearInspection, refusals: [away] }, [], code), code).toBe(t("ingest.recoveryHeldBack"));
      const unknown = recoveryReasons(t, null, { ...clearInspection, blockers: [unread], refusals: [away] });
      expect(unknown.unconfirmed, code).toHaveLength(1);
      expect(unknown.unconfirmed[0], code).toContain("Input/output error (os error 5)");
      expect(unknown.known, code).toHaveLength(1);
    }
    expect(recoveryReasons(translatorFor("en"), null, { ...clearInspection, refusals: [away] }).known).toEqual([
      "The disk “T7” is not connected. Connect it again and retry.",
    ]);
  });

  it("tells a project folder gone from its place as what holds the retry back, and a check that failed under a heading of its own", () => {
    // As the program answers the check of a copy whose project folder was moved away, its disk
    // still connected: the retry's own refusal, with the way on.
    const gone = "项目文件夹“/media/wrangler/T7/2026-03-01_夜景”已不在原处，凯林不会新建项目文件夹来补拷；请把它放回原处后再重试";
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      const told = recoveryReasons(t, null, { ...clearInspection, refusals: [gone] });
      expect(told, code).toEqual({ known: [programText(gone, t)], unconfirmed: [], failed: null });
      expect(told.known[0], code).toContain("/media/wrangler/T7/2026-03-01_夜景");
      if (code !== "zh-CN") expect(told.known[0], code).not.toBe(gone);
      expect(statusOf({ ...clearInspection, refusals: [gone] }, [], code), code).toBe(t("ingest.recoveryHeldBack"));
      // A check that could not be made is no state it could not confirm: its reason stands apart.
      const failed = recoveryReasons(t, "The check failed", { ...clearInspection, blockers: ["磁盘只读"] });
      expect(failed.failed, code).toBe("The check failed");
      expect(failed.unconfirmed, code).toEqual([programText("磁盘只读", t)]);
    }
    expect(recoveryReasons(translatorFor("en"), "The check failed", null)).toEqual({ known: [], unconfirmed: [], failed: "The check failed" });
    expect(translatorFor("en")("ingest.recoveryCheckFailed")).not.toBe(translatorFor("en")("ingest.recoveryUnknown"));
  });

  it("says of the first of two different reads of the card that a retry keeps it, in every language", () => {
    const readTwice: CopyRecoveryInspection = {
      files: [],
      blockers: [],
      left: [
        { relPath: "A001/IMG_0002.JPG", finding: "sourceReadTwice", destIndex: 0, destination: "/work/夜景" },
        { relPath: "A001/IMG_0002.JPG", finding: "readBack", destIndex: 1, destination: "/backup/夜景备份" },
      ],
    };
    expect(leftAtDestinations([], readTwice).map((file) => file.readTwice ?? false)).toEqual([true, false]);
    for (const { code } of kLanguages) {
      const status = statusOf(readTwice, [], code);
      expect(status, code).toBe(translatorFor(code)("ingest.recoveryLeftReadTwice"));
      expect(status, code).toContain(translatorFor(code)("ingest.recoveryReadTwiceTag"));
    }
    // Named so by the task's result as well.
    expect(statusOf(clearInspection, [{ path: "A001/IMG_0002.JPG", where: "Work", destIndex: 0, readTwice: true }])).toBe(
      translatorFor("en")("ingest.recoveryLeftReadTwice"),
    );
  });

  it("says of a copy whose clip the stopped copy's selection left out that retrying it keeps the copy, and the way on", () => {
    // A copy of shoot days that left out IMG_0002.JPG, whose copy an earlier verification proved wrong
    // at both destinations; IMG_0003.JPG, proven wrong by this copy itself, a retry does meet.
    const leftOut: CopyRecoveryInspection = {
      files: [],
      blockers: [],
      left: [
        { relPath: "DCIM/100CANON/IMG_0002.JPG", finding: "readBack", notInRun: true, destIndex: 0, destination: "/work/夜景" },
        { relPath: "DCIM/100CANON/IMG_0002.JPG", finding: "readBack", notInRun: true, destIndex: 1, destination: "/backup/夜景备份" },
        { relPath: "DCIM/100CANON/IMG_0003.JPG", finding: "readBack", destIndex: 1, destination: "/backup/夜景备份" },
      ],
    };
    const found = leftAtDestinations([], leftOut);
    expect(found.map((file) => file.notInRun ?? false)).toEqual([true, true, false]);
    const says = {
      "zh-CN": ["仍在目标位置原来的名字下", "原样保留", "请重试上次拷过这些素材的拷贝，或再拷这张卡时选上这些素材"],
      "zh-TW": ["仍在目標位置原來的名稱下", "原樣保留", "請重試上次拷過這些素材的拷貝，或再拷這張卡時選取這些素材"],
      en: ["still at the destination under their own names", "keeps them as they are", "Retry the earlier copy that took those clips, or copy the card again with them selected"],
      ja: ["保存先に元の名前のまま残っています", "そのまま残り", "前回のコピーを再試行するか、それらのクリップを選んでこのカードをもう一度コピーしてください"],
    } as const;
    const retryPromises = {
      "zh-CN": "重试会把证实损坏的副本改名另存",
      "zh-TW": "重試會把證實損壞的副本改名另存",
      en: "Retrying renames a copy proven damaged aside",
      ja: "再試行すると、破損が確認されたコピーを別名で残し",
    } as const;
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      const status = statusOf(leftOut, [], code);
      expect(status, code).toBe(t("ingest.recoveryLeftNotInRun"));
      for (const part of says[code]) expect(status, code).toContain(part);
      expect(status, code).toContain(t("ingest.recoveryNotInRunTag"));
      // Never the promise that a retry sets the copy aside and copies the clip again.
      expect(t("ingest.recoveryLeftUnderFinalNames"), code).toContain(retryPromises[code]);
      expect(status, code).not.toContain(retryPromises[code]);
      expect(leftFileTags(t, found[0]), code).toBe(`/work/夜景 · ${t("ingest.recoveryNotInRunTag")}`);
      expect(leftFileTags(t, found[2]), code).toBe("/backup/夜景备份");
    }
    // Of two reads as well: both marks stand on its line.
    const both = leftAtDestinations([], { ...leftOut, left: [{ ...leftOut.left[0], finding: "sourceReadTwice" }] });
    expect(leftFileTags(translatorFor("en"), both[0])).toBe("/work/夜景 · two different reads · not in this copy");
    expect(statusOf({ ...leftOut, left: [{ ...leftOut.left[0], finding: "sourceReadTwice" }] }, [])).toBe(
      translatorFor("en")("ingest.recoveryLeftNotInRun"),
    );
  });

  it("does not tell a destination where a run set a copy aside as holding nothing, nor the clip's own name as verified", () => {
    const setAside: CopyRecoveryInspection = {
      ...clearInspection,
      setAside: [{ relPath: "A001/IMG_0002.JPG", setAsideAs: "A001/IMG_0002_verify-failed-1.JPG", destIndex: 1, destination: "/backup" }],
    };
    for (const { code } of kLanguages) expect(statusOf(setAside, [], code), code).toBe(translatorFor(code)("ingest.recoveryClearSetAside"));
    expect(translatorFor("en")("ingest.recoverySetAsideLine", { path: "a.JPG", aside: "a_verify-failed-1.JPG" })).toBe(
      "The copy of “a.JPG” that failed verification is kept as “a_verify-failed-1.JPG” (it is not deleted); the clip's own name does not yet hold the card's clip, verified",
    );
  });
});

describe("the recovery check refused while other work holds the project", () => {
  it("says it waits for that work, in every language, and tells nothing of the destination", () => {
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      const status = recoveryStatusText(t, { loading: false, waiting: true, error: null, inspection: null, left: [] });
      expect(status, code).toBe(t("ingest.recoveryWaiting"));
      for (const key of ["ingest.recoveryHeldBack", "ingest.recoveryBlocked", "ingest.recoveryClear", "ingest.recoveryChecking"])
        expect(status, `${code} ${key}`).not.toBe(t(key));
    }
    // Asked again while it waits, it keeps saying so rather than turning to "Checking…" at each ask.
    const asking = recoveryStatusText(translatorFor("en"), { loading: true, waiting: true, error: null, inspection: null, left: [] });
    expect(asking).toBe(translatorFor("en")("ingest.recoveryWaiting"));
  });
});
