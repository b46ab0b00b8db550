import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import type { ReportKey } from "../../ipc/commands/reports";
import type { TaskReport } from "../../ipc/types";
import {
  allReportKeys,
  appendPage,
  buildFilter,
  dayBounds,
  defaultFileName,
  typedExportPath,
  endedKeys,
  kKeyPageSize,
  kNoChoices,
  limitToShow,
  reportName,
  scopeTypes,
  sourceText,
} from "./reportsModel";

describe("the reports dialog's filter", () => {
  it("sends local day bounds as UTC instants, the until bound to the last nanosecond", () => {
    const { from, until } = dayBounds("2024-03-01", "2024-03-01");
    expect(new Date(from!).getTime()).toBe(new Date(2024, 2, 1, 0, 0, 0, 0).getTime());
    expect(until).toMatch(/\.999999999Z$/);
    expect(new Date(until!.replace("999999999", "999")).getTime()).toBe(new Date(2024, 2, 1, 23, 59, 59, 999).getTime());
    expect(dayBounds("", "")).toEqual({});
  });

  it("takes the type from the scope, and the project from the host before the choice", () => {
    const choices = { ...kNoChoices, projectId: "chosen", taskType: "localArchive", state: "failed" };
    expect(buildFilter("cardCopy", undefined, choices)).toEqual({ projectId: "chosen", taskType: "cardCopy", state: "failed" });
    expect(buildFilter("transfers", "host", choices)).toEqual({ projectId: "host", state: "failed" });
    expect(buildFilter("all", undefined, choices)).toEqual({ projectId: "chosen", taskType: "localArchive", state: "failed" });
    expect(buildFilter("all", undefined, kNoChoices)).toEqual({});
  });

  it("asks the program for only file copies and imports in the transfers scope", () => {
    expect(scopeTypes("transfers")).toEqual(["fileCopy", "projectAssets"]);
    expect(scopeTypes("all")).toBeUndefined();
    expect(scopeTypes("cardCopy")).toBeUndefined();
  });
});

describe("pages", () => {
  const keys = (n: number, from = 0): ReportKey[] =>
    Array.from({ length: n }, (_, i) => ({ key: `k${from + i}`, state: (from + i) % 3 === 0 ? "copying" : "done" }));

  it("selects every ended match across key pages, types passed on, and stops at the total", async () => {
    const total = kKeyPageSize * 2 + 7;
    const asked: unknown[] = [];
    const all = await allReportKeys(async (page) => {
      asked.push(page);
      return { reports: keys(Math.min(page.limit, total - page.offset), page.offset), total };
    }, ["fileCopy"]);
    expect(all).toHaveLength(total);
    expect(asked).toEqual([0, kKeyPageSize, kKeyPageSize * 2].map((offset) => ({ offset, limit: kKeyPageSize, taskTypes: ["fileCopy"] })));
    const ended = endedKeys(all);
    expect(ended).toHaveLength(total - Math.ceil(total / 3));
    expect(ended.slice(0, 3)).toEqual(["k1", "k2", "k4"]);
  });

  it("ends on an empty page when the list shrank under it", async () => {
    let calls = 0;
    const all = await allReportKeys(async (page) => {
      calls += 1;
      return { reports: page.offset === 0 ? keys(3) : [], total: 9 };
    }, undefined);
    expect(all).toHaveLength(3);
    expect(calls).toBe(2);
  });

  it("shows a report once when a newer one pushed it onto the next page", () => {
    const shown = appendPage([{ key: "b" }, { key: "c" }], [{ key: "c" }, { key: "d" }]);
    expect(shown.map((r) => r.key)).toEqual(["b", "c", "d"]);
  });

  it("loads whole pages up to a record further down, never past the largest page", () => {
    expect([0, 99, 100, 250, 10000].map(limitToShow)).toEqual([100, 100, 200, 300, kKeyPageSize]);
  });
});

describe("names", () => {
  it("proposes the title or the product's name with today's UTC date", () => {
    const now = new Date("2026-03-01T23:30:00Z");
    expect(defaultFileName("  ", "pdf", now)).toBe("凯林任务报告-2026-03-01.pdf");
    expect(defaultFileName(" Day 3 ", "html", now)).toBe("Day 3-2026-03-01.html");
  });

  const zh = translatorFor("zh-CN");
  const en = translatorFor("en");

  it("names a record by its project, else its source, else its attempt", () => {
    expect(reportName({ projectName: "Film", sourceLabel: "A001", attemptId: "a" }, zh)).toBe("Film");
    expect(reportName({ projectName: null, sourceLabel: "A001", attemptId: "a" }, zh)).toBe("A001");
    expect(reportName({ attemptId: "a" }, zh)).toBe("a");
  });

  it("drops the bare separator an earlier build left where a card copy had no roll name", () => {
    expect(sourceText({ sourceLabel: "CARD · A机 · " }, zh)).toBe("CARD · A机");
    expect(sourceText({ sourceLabel: "CARD · A机 · R01" }, zh)).toBe("CARD · A机 · R01");
    expect(sourceText({ sourceLabel: "/media/a · b" }, zh)).toBe("/media/a · b");
    expect(sourceText({ sourceLabel: null }, zh)).toBe(null);
    expect(reportName({ sourceLabel: "CARD · A机 · ", attemptId: "a" }, zh)).toBe("CARD · A机");
  });

  it("says a card copy's built-in camera slot in the interface language, and nothing else of its source", () => {
    const cases: [TaskReport, string | null][] = [
      [{ taskType: "cardCopy", sourceLabel: "A001 · A机 · R01" }, "A001 · Cam A · R01"],
      [{ taskType: "cardCopy", sourceLabel: "A001 · 无人机 · " }, "A001 · Drone"],
      // Retired copies are listed as card and slot.
      [{ taskType: "cardCopy", sourceLabel: "B机 · B机" }, "B机 · Cam B"],
      [{ taskType: "cardCopy", sourceLabel: "A001 · 主机位 · R01" }, "A001 · 主机位 · R01"],
      // A card label holding the separator: where the slot stands cannot be told.
      [{ taskType: "cardCopy", sourceLabel: "A · 01 · A机 · R01" }, "A · 01 · A机 · R01"],
      [{ taskType: "fileCopy", sourceLabel: "/media/A机 · B机" }, "/media/A机 · B机"],
    ];
    for (const [report, shown] of cases) expect(sourceText(report, en), String(report.sourceLabel)).toBe(shown);
    expect(reportName({ taskType: "cardCopy", sourceLabel: "A001 · A机 · R01", attemptId: "a" }, en)).toBe("A001 · Cam A · R01");
    expect(sourceText({ taskType: "cardCopy", sourceLabel: "A001 · A机 · R01" }, zh)).toBe("A001 · A机 · R01");
  });
});

describe("typedExportPath", () => {
  // "Save Report" refuses a bare name: the typed path starts with a full folder whenever one is known.
  it.each([
    ["a work disk set", ["/media/dit/RAID/", "/home/dit/Downloads"], "/media/dit/RAID/r.pdf"],
    ["no work disk: the program's folder", ["", "/home/dit/Downloads"], "/home/dit/Downloads/r.pdf"],
    ["a work disk that is not a full path", ["RAID", "/home/dit"], "/home/dit/r.pdf"],
    ["the root", ["", "/"], "/r.pdf"],
    ["no folder known at all", ["", ""], "r.pdf"],
  ])("%s", (_what, folders, expected) => {
    expect(typedExportPath("r.pdf", folders)).toBe(expected);
  });
});
