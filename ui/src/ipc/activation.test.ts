import { describe, expect, it } from "vitest";
import { activationCursor, createActivationOpener, reportRoute, withActivation } from "./activation";
import type { TaskReport } from "./types";

const reports: TaskReport[] = [
  { key: "cardCopy:t1", taskType: "cardCopy" },
  { key: "fileCopy:t2", taskType: "fileCopy" },
  { key: "localArchive:a/1", taskType: "localArchive", projectId: "p 1" },
  { key: "networkArchive:n1", taskType: "networkArchive", projectId: null },
  { key: "cardCopy:mismatch", taskType: "fileCopy" },
];

describe("reportRoute", () => {
  it.each([
    ["cardCopy:t1", "/ingest?report=cardCopy%3At1"],
    ["fileCopy:t2", "/copy?report=fileCopy%3At2"],
    ["localArchive:a/1", "/projects/p%201?report=localArchive%3Aa%2F1"],
    ["networkArchive:n1", null],
    ["cardCopy:mismatch", null],
    ["cardCopy:", null],
    ["cardCopy:unlisted", null],
  ])("%s → %s", (key, route) => {
    expect(reportRoute(key, reports)).toBe(route);
  });
  it("appends the activation to the query", () => {
    expect(withActivation("/copy?report=x", "file:a b")).toBe("/copy?report=x&notificationActivation=file%3Aa%20b");
    expect(withActivation("/projects/p", 5)).toBe("/projects/p?notificationActivation=5");
  });
});

describe("activationCursor", () => {
  const cursor = (id: string) => activationCursor(id, "cardCopy:t1", false, reports, ["cardCopy:t1"]);
  it.each([
    ["file:0a1b2c3d-1111-4222-8333-444455556666:12", "file:0a1b2c3d-1111-4222-8333-444455556666:12"],
    ["file:0A1B2C3D-1111-4222-8333-444455556666:12", null],
    ["file:0a1b2c3d-1111-4222-8333-444455556666:18446744073709551616", null],
    ["42", 42],
    ["0", null],
    ["-1", null],
    ["1.5", null],
    ["9007199254740993", null],
  ])("%s → %s", (id, expected) => {
    expect(cursor(id)).toBe(expected);
  });
  it("needs the report listed and selected, and the list loaded", () => {
    expect(activationCursor("42", "cardCopy:t1", true, reports, ["cardCopy:t1"])).toBeNull();
    expect(activationCursor("42", "cardCopy:t1", false, reports, [])).toBeNull();
    expect(activationCursor("42", "fileCopy:zz", false, reports, ["fileCopy:zz"])).toBeNull();
  });
});

describe("activation opener", () => {
  it("routes to the newest activation's report and opens it only once", async () => {
    const routes: string[] = [];
    const pending = [
      [
        { id: 1, reportKey: "fileCopy:t2" },
        { id: 2, reportKey: "cardCopy:t1" },
      ],
      [{ id: 2, reportKey: "cardCopy:t1" }],
    ];
    const open = createActivationOpener({
      listReports: async () => reports,
      takeActivations: async () => pending.shift() ?? [],
      navigate: (r) => routes.push(r),
      onError: () => undefined,
      schedule: () => () => undefined,
    });
    open();
    await new Promise((r) => setTimeout(r, 0));
    open();
    await new Promise((r) => setTimeout(r, 0));
    expect(routes).toEqual(["/ingest?report=cardCopy%3At1&notificationActivation=2"]);
  });

  it("keeps an activation whose report is not there yet and retries", async () => {
    const errors: unknown[] = [];
    const waits: number[] = [];
    const open = createActivationOpener({
      listReports: async () => [],
      takeActivations: async () => [{ id: 9, reportKey: "cardCopy:later" }],
      navigate: () => undefined,
      onError: (e) => errors.push(e),
      schedule: (_, ms) => {
        waits.push(ms);
        return () => undefined;
      },
    });
    open();
    await new Promise((r) => setTimeout(r, 0));
    expect(errors).toEqual(["通知对应的报告暂不可用"]);
    expect(waits).toEqual([500]);
  });
});
