import { describe, expect, it } from "vitest";
import type { PresetNode } from "../../ipc/types";
import { addIngest, cycleIngest, moveNode, removeNode, renameNode, renumberTopLevel, usesRolls } from "./treeEdit";

describe("renumberTopLevel", () => {
  it("numbers folders in order, skipping camera placeholders", () => {
    const tree: PresetNode[] = [
      { name: "Footage" },
      { name: "02_Audio" },
      { name: "{机位}", placeholder: true },
      { name: "Docs", names: { en: "Docs", ja: "01_資料" } },
    ];
    const out = renumberTopLevel(tree);
    expect(out.map((n) => n.name)).toEqual(["01_Footage", "02_Audio", "{机位}", "03_Docs"]);
    expect(out[1]).toBe(tree[1]);
    expect(out[2]).toBe(tree[2]);
    expect(out[3].names).toEqual({ en: "03_Docs", ja: "03_資料" });
  });

  it("gives a reports folder found by name its role", () => {
    const out = renumberTopLevel([{ name: "01_Footage" }, { name: "REPORTS" }]);
    expect(out[1]).toEqual({ name: "02_REPORTS", role: "reports" });
  });

  it("prefers the folder that already has the role", () => {
    const out = renumberTopLevel([{ name: "01_拷卡报告" }, { name: "02_Logs", role: "reports" }]);
    expect(out[0].role).toBeUndefined();
  });

  it("answers the same tree when nothing changes", () => {
    const tree: PresetNode[] = [{ name: "01_A" }, { name: "02_B", role: "reports" }];
    expect(renumberTopLevel(tree)).toBe(tree);
  });
});

describe("ingest badge", () => {
  it("cycles video, photo, audio, then removes the rule, keeping the roll flag", () => {
    let node: PresetNode = { name: "A", ingest: { media: ["video"], rollSubfolder: true } };
    node = cycleIngest(node);
    expect(node.ingest).toEqual({ media: ["photo"], rollSubfolder: true });
    node = cycleIngest(node);
    expect(node.ingest).toEqual({ media: ["audio"], rollSubfolder: true });
    node = cycleIngest(node);
    expect(node).toEqual({ name: "A" });
    expect(addIngest(node)).toEqual({ name: "A", ingest: { media: ["video"] } });
  });
});

describe("tree edits", () => {
  const tree: PresetNode[] = [{ name: "A", children: [{ name: "A1" }, { name: "A2", names: { en: "A-two" } }] }, { name: "B" }];

  it("moves within its siblings and does nothing at the ends", () => {
    expect(moveNode(tree, [0, 1], -1)[0].children!.map((n) => n.name)).toEqual(["A2", "A1"]);
    expect(moveNode(tree, [0], -1)).toEqual(tree);
    expect(moveNode(tree, [1], 1)).toEqual(tree);
  });

  it("removes a folder with everything under it and leaves the input untouched", () => {
    expect(removeNode(tree, [0])).toEqual([{ name: "B" }]);
    expect(tree).toHaveLength(2);
  });

  it("drops the translated names of a renamed folder", () => {
    expect(renameNode(tree, [0, 1], "Second")[0].children![1]).toEqual({ name: "Second" });
  });

  it("sees rolls anywhere in the tree", () => {
    expect(usesRolls(tree)).toBe(false);
    expect(usesRolls([{ name: "x", children: [{ name: "y", ingest: { media: ["video"], rollSubfolder: true } }] }])).toBe(true);
  });
});
