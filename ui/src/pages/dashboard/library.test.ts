import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import {
  dashboardFigures,
  groupExists,
  groupFilterLabel,
  projectDeleteDialogPolicy,
  resolveProjectGroupMenuPosition,
  selectDashboardProjects,
  selectUnreadableProjects,
  splitGroups,
  uncountedProjects,
  type DashboardProject,
  type UnreadableProject,
} from "./library";

const projects: DashboardProject[] = [
  { id: "a", name: "Wedding Alpha", status: "active", createdAt: "2026-12-01T10:00:00Z", totalBytes: 100 },
  { id: "b", name: "Music Video", status: "archived", createdAt: "2026-11-30T10:00:00Z", totalBytes: 50 },
  { id: "c", name: "Ad Shoot", status: "completed", createdAt: "2026-12-02T10:00:00Z", totalBytes: 25 },
  { id: "d", name: "Old Wedding", status: "archived", createdAt: "2026-12-03T10:00:00Z", recycledAt: "2026-12-04", totalBytes: 999 },
];
const organization = { groups: [{ id: "g1", name: "Weddings" }], memberships: { a: "g1", d: "g1" } } as never;
const ids = (list: DashboardProject[]) => list.map((p) => p.id);

describe("selectDashboardProjects", () => {
  it.each([
    ["all", "all", "", ["a", "b", "c"]],
    ["recycled", "all", "", ["d"]],
    ["archived", "ungrouped", "", ["b"]],
    ["all", "group:g1", "", ["a"]],
    ["all", "all", "  WEDDING ", ["a"]],
    ["all", "all", "   ", ["a", "b", "c"]],
    ["recycled", "group:g1", "wedding", ["d"]],
  ] as const)("status %s, group %s, query %j", (status, group, query, expected) => {
    expect(ids(selectDashboardProjects(projects, organization, status, group, query))).toEqual(expected);
  });
});

describe("selectUnreadableProjects", () => {
  const unreadable: UnreadableProject[] = [
    { id: "x-live", reason: "数据库操作失败:坏", recycled: false },
    { id: "a", recycled: false },   // an id that a group holds
    { id: "y-bin", recycled: true },
  ];
  it.each([
    ["all", "all", "", ["x-live", "a"]],
    ["active", "all", "", []],        // no status is known, so no status filter holds it
    ["archived", "all", "", []],
    ["recycled", "all", "", ["y-bin"]],
    ["all", "group:g1", "", ["a"]],
    ["all", "ungrouped", "", ["x-live"]],
    ["all", "all", " X-LIVE ", ["x-live"]],
    ["all", "all", "wedding", []],    // there is no name to search
  ] as const)("status %s, group %s, query %j", (status, group, query, expected) => {
    expect(selectUnreadableProjects(unreadable, organization, status, group, query).map((p) => p.id)).toEqual(expected);
  });
});

describe("dashboardFigures", () => {
  it("leaves projects in the recycle bin out of every figure", () => {
    expect(dashboardFigures(projects, new Date(2026, 11, 13))).toEqual({
      month: 2,
      bytes: 175,
      pending: 2,
      archived: 1,
      active: 1,
    });
  });
});

describe("a group whose record could not be read", () => {
  const damaged = {
    groups: [
      { id: "g1", name: "Weddings" },
      { id: "g-bad", unreadable: true, reason: "数据库操作失败:column 1 (name) holds BLOB, expected TEXT" },
      { id: "", unreadable: true, reason: "数据库操作失败:column 0 (id) holds NULL, expected TEXT" },
    ],
    memberships: { a: "g1", c: "g-bad", x: "g-bad" },
  } as never;
  const unreadable: UnreadableProject[] = [{ id: "x", recycled: false }];

  it("is kept apart from the groups that can be named, renamed or given projects", () => {
    const { readable, unreadable: apart } = splitGroups(damaged);
    expect(readable).toEqual([{ id: "g1", name: "Weddings" }]);
    expect(apart.map((g) => g.id)).toEqual(["g-bad", ""]);
  });

  it("still holds its projects, readable or not, and stays a filter", () => {
    expect(ids(selectDashboardProjects(projects, damaged, "all", "group:g-bad", ""))).toEqual(["c"]);
    expect(selectUnreadableProjects(unreadable, damaged, "all", "group:g-bad", "").map((p) => p.id)).toEqual(["x"]);
    expect(ids(selectDashboardProjects(projects, damaged, "all", "ungrouped", ""))).toEqual(["b"]);
    expect(groupExists(damaged, "group:g-bad")).toBe(true);
  });

  it.each([
    ["en", "group:g-bad", "Group g-bad"],
    ["zh-CN", "group:g-bad", "分组 g-bad"],
    ["en", "group:", "Group without an id"],
    ["zh-CN", "group:g1", "Weddings"],
    ["en", "group:gone", "Ungrouped"],
  ] as const)("is called by its id in %s: %s", (lang, filter, label) => {
    expect(groupFilterLabel(damaged, filter, translatorFor(lang))).toBe(label);
  });
});

describe("uncountedProjects", () => {
  it("counts the unreadable projects outside the bin, which the four figures leave out", () => {
    expect(
      uncountedProjects([
        { id: "a", recycled: false },
        { id: "b", recycled: true },
        { id: "c", recycled: false },
      ]),
    ).toBe(2);
    const t = translatorFor("en");
    expect(t("dash.figuresUnreadable", { n: 1 })).toBe("1 project could not be read and is not counted in these figures");
    expect(t("dash.statsUnreadable", { n: 3 })).toBe("3 records could not be read and are not counted in these figures");
    expect(translatorFor("zh-CN")("dash.statsUnreadable", { n: 3 })).toBe("3 条记录无法读取，未计入这些统计");
  });
});

describe("projectDeleteDialogPolicy", () => {
  it("names the confirmation and the result by intent", () => {
    expect(projectDeleteDialogPolicy("recycle", true).showTrashOption).toBe(false);
    expect(projectDeleteDialogPolicy("purge", false).confirmKey).toBe("dash.purgeProject");
    expect(projectDeleteDialogPolicy("purge", true).successKey).toBe("dash.projectPurgedWithFiles");
  });
});

describe("resolveProjectGroupMenuPosition", () => {
  const viewport = { width: 1000, height: 800 };
  const menu = { width: 200, height: 120 };
  const rect = (left: number, top: number) => ({ left, top, right: left + 24, bottom: top + 24, width: 24, height: 24 });
  it("opens below with room, above near the bottom edge", () => {
    expect(resolveProjectGroupMenuPosition(rect(400, 100), menu, viewport)).toMatchObject({ placement: "below", top: 130 });
    expect(resolveProjectGroupMenuPosition(rect(400, 740), menu, viewport)).toMatchObject({ placement: "above", top: 614 });
  });
  it("stays 12 px inside the window", () => {
    expect(resolveProjectGroupMenuPosition(rect(2, 100), menu, viewport).left).toBe(12);
    expect(resolveProjectGroupMenuPosition(rect(990, 100), menu, viewport).left).toBe(788);
  });
});
