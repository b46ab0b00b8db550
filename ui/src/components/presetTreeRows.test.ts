import { describe, expect, it } from "vitest";
import type { PresetNode } from "../ipc/types";
import { previewRows } from "./presetTreeRows";

const tree: PresetNode[] = [
  {
    name: "素材",
    names: { en: "Footage" },
    children: [
      { name: "{机位}", placeholder: true, children: [{ name: "视频", ingest: { media: ["video"], rollSubfolder: true } }, { name: "杂项" }] },
      { name: "音频", ingest: { media: ["audio"] } },
    ],
  },
  { name: "{机位}", placeholder: true },
  { name: "" },
];

const rows = (...args: Parameters<typeof previewRows> extends [unknown, ...infer R] ? R : never) =>
  previewRows(tree, ...args).map((r) => `${r.level}:${r.kind}:${r.label}${r.media.length ? `[${r.media}]` : ""}`);

describe("previewRows", () => {
  it("shows only route nodes below a placeholder and fills in the sample slot and roll", () => {
    expect(rows("en", 1, "A机", "R01")).toEqual([
      "1:folder:Footage",
      "2:slot:A机",
      "3:folder:视频[video]",
      "4:roll:R01",
      "2:folder:音频[audio]",
      "1:folder:…",
    ]);
  });

  it("adds rolls by organisation: always for rolls, never for flat", () => {
    expect(rows("zh-CN", 0, "A", "R01", "flat")).not.toContain("3:roll:R01");
    expect(rows("zh-CN", 0, "A", "R01", "rolls")).toContain("2:roll:R01");
  });

  it("shows placeholders by their name without a sample", () => {
    expect(rows("zh-CN", 0)).toEqual([
      "0:folder:素材",
      "1:slot:{机位}",
      "2:folder:视频",
      "2:folder:杂项",
      "1:folder:音频",
      "0:slot:{机位}",
      "0:folder:…",
    ]);
  });
});
