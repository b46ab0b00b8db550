import { describe, expect, it } from "vitest";
import { buildFilter, dayBounds, defaultFileName, inScope, kNoChoices, reportName, sourceText } from "./reportsModel";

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

  it("keeps only file copies and imports for the transfers scope", () => {
    const reports = ["cardCopy", "fileCopy", "projectAssets", "localArchive"].map((taskType) => ({ key: taskType, taskType }));
    expect(inScope("transfers", reports).map((r) => r.key)).toEqual(["fileCopy", "projectAssets"]);
    expect(inScope("all", reports)).toHaveLength(4);
  });
});

describe("names", () => {
  it("proposes the title or the product's name with today's UTC date", () => {
    const now = new Date("2026-03-01T23:30:00Z");
    expect(defaultFileName("  ", "pdf", now)).toBe("凯林任务报告-2026-03-01.pdf");
    expect(defaultFileName(" Day 3 ", "html", now)).toBe("Day 3-2026-03-01.html");
  });

  it("names a record by its project, else its source, else its attempt", () => {
    expect(reportName({ projectName: "Film", sourceLabel: "A001", attemptId: "a" })).toBe("Film");
    expect(reportName({ projectName: null, sourceLabel: "A001", attemptId: "a" })).toBe("A001");
    expect(reportName({ attemptId: "a" })).toBe("a");
  });

  it("drops the bare separator an earlier build left where a card copy had no roll name", () => {
    expect(sourceText({ sourceLabel: "CARD · A机 · " })).toBe("CARD · A机");
    expect(sourceText({ sourceLabel: "CARD · A机 · R01" })).toBe("CARD · A机 · R01");
    expect(sourceText({ sourceLabel: "/media/a · b" })).toBe("/media/a · b");
    expect(sourceText({ sourceLabel: null })).toBe(null);
    expect(reportName({ sourceLabel: "CARD · A机 · ", attemptId: "a" })).toBe("CARD · A机");
  });
});
