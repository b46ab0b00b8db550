import { describe, expect, it } from "vitest";
import { kLanguages } from "../../i18n/languages";
import { translatorFor } from "../../i18n/translate";
import type { CopyRecoveryInspection } from "../../ipc/commands/copies";
import { leftAtDestinations, recoveryStatusText, type LeftFile } from "./recoveryStatus";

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

  it("does not tell a destination where a run set a copy aside as holding nothing", () => {
    const setAside: CopyRecoveryInspection = {
      ...clearInspection,
      setAside: [{ relPath: "A001/IMG_0002.JPG", setAsideAs: "A001/IMG_0002_verify-failed-1.JPG", destIndex: 1, destination: "/backup" }],
    };
    for (const { code } of kLanguages) expect(statusOf(setAside, [], code), code).toBe(translatorFor(code)("ingest.recoveryClearSetAside"));
    expect(translatorFor("en")("ingest.recoverySetAsideLine", { path: "a.JPG", aside: "a_verify-failed-1.JPG" })).toBe(
      "The copy of “a.JPG” that failed verification is kept as “a_verify-failed-1.JPG” (it is not deleted)",
    );
  });
});
