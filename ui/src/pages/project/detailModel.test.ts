import { describe, expect, it } from "vitest";
import { archiveFolderRows, archiveProgress, currentArchiveTask, durationText, toggleExclude, type DirectoryNode } from "./detailModel";

const node = (relativePath: string, children: DirectoryNode[] = []): DirectoryNode => ({
  name: relativePath.split("/").pop() ?? "",
  relativePath,
  fileCount: 0,
  totalBytes: 0,
  children,
});

describe("project page rules", () => {
  it("writes durations as the timeline shows them", () => {
    expect([null, 0, 45, 60, 125].map(durationText)).toEqual(["—", "0s", "45s", "1m 0s", "2m 5s"]);
  });

  it("measures archive progress by bytes, then files, and shows 100 only once done", () => {
    const task = (fields: Record<string, unknown>) => ({ id: "a", projectId: "p", state: "copying", ...fields });
    expect(archiveProgress(task({ bytesDone: 50, bytesTotal: 200, filesDone: 9, filesTotal: 10 }))).toBe(25);
    expect(archiveProgress(task({ bytesTotal: 0, filesDone: 1, filesTotal: 4 }))).toBe(25);
    expect(archiveProgress(task({ bytesDone: 300, bytesTotal: 200 }))).toBe(99);
    expect(archiveProgress(task({ bytesDone: 1999, bytesTotal: 2000 }))).toBe(99);
    expect(archiveProgress(task({}))).toBe(0);
    // Every file copied, then still writing its records, or ended there without being archived.
    const copied = { bytesDone: 40, bytesTotal: 40, filesDone: 40, filesTotal: 40 };
    for (const state of ["writingMhl", "failed", "cancelled", "interrupted"])
      expect(archiveProgress(task({ ...copied, state })), state).toBe(99);
    expect(archiveProgress(task({ ...copied, state: "done" }))).toBe(100);
  });

  it("follows the archive task at work, else the newest of the project", () => {
    const tasks = [
      { id: "new", projectId: "p", state: "failed" },
      { id: "other", projectId: "q", state: "copying" },
      { id: "running", projectId: "p", state: "verifying" },
    ];
    expect(currentArchiveTask(tasks, "p")?.id).toBe("running");
    expect(currentArchiveTask(tasks.slice(0, 2), "p")?.id).toBe("new");
    expect(currentArchiveTask([], "p")).toBeNull();
  });

  it("keeps only the outermost exclusion and disables the rows below it", () => {
    const tree = [node("A", [node("A/B", [node("A/B/C", [node("A/B/C/D")])])]), node("E")];
    let excludes = toggleExclude([], "A/B");
    excludes = toggleExclude(excludes, "A");
    expect(excludes).toEqual(["A"]);
    const rows = archiveFolderRows(tree, excludes);
    expect(rows.map((r) => [r.node.relativePath, r.checked, r.disabled])).toEqual([
      ["A", false, false],
      ["A/B", false, true],
      ["A/B/C", false, true],
      ["E", true, false],
    ]);
    expect(toggleExclude(excludes, "A")).toEqual([]);
  });
});
