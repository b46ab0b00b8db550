import { describe, expect, it } from "vitest";
import { presetNameShown } from "./presetNames";

describe("the preset a project was made with", () => {
  const builtins = [
    { id: "builtin-hybrid", name: "混合项目", names: { "zh-TW": "混合專案", en: "Hybrid Project", ja: "ハイブリッド" } },
    { id: "builtin-video", name: "视频项目" },
  ];

  it("is named in the interface language when it is built in, else by the name stored with the project", () => {
    const cases: [string | undefined, string, string, string][] = [
      ["builtin-hybrid", "混合项目", "en", "Hybrid Project"],
      ["builtin-hybrid", "Hybrid Project", "zh-CN", "混合项目"],
      ["builtin-hybrid", "混合项目", "ja", "ハイブリッド"],
      // A built-in preset with no entry for the language is named by its base name.
      ["builtin-video", "Video Project", "en", "视频项目"],
      // The user's own preset may have been renamed since: the project keeps the name it had.
      ["user-1", "婚礼", "en", "婚礼"],
      [undefined, "混合项目", "en", "混合项目"],
    ];
    for (const [presetId, stored, lang, shown] of cases) expect(presetNameShown(presetId, stored, builtins, lang), `${presetId} ${lang}`).toBe(shown);
  });

  it("keeps the stored name while the built-in presets are not known", () => {
    expect(presetNameShown("builtin-hybrid", "混合项目", [], "en")).toBe("混合项目");
  });
});
