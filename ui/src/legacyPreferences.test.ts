import { describe, expect, it, vi } from "vitest";
import { importLegacyPreferences, mergeLegacyPreferences } from "./legacyPreferences";

function storage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    get length() {
      return items.size;
    },
    key: (i: number) => [...items.keys()][i] ?? null,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
    clear: () => items.clear(),
  } as Storage & { items: Map<string, string> };
}

describe("earlier preferences", () => {
  it("adopts importable values where local storage has none, and only those", () => {
    const s = storage({ "theme-mode": "light" });
    mergeLegacyPreferences(s, {
      preferences: { "app-lang": "ja", "theme-mode": "dark", "slot:CARD|64": "B机", "unrelated": "x" },
      complete: true,
    });
    expect(s.getItem("app-lang")).toBe("ja");
    expect(s.getItem("theme-mode")).toBe("light");
    expect(s.getItem("slot:CARD|64")).toBe("B机");
    expect(s.getItem("unrelated")).toBeNull();
    expect(s.getItem("kelvarin-legacy-preferences-checked")).toBe("1");
    expect(s.getItem("kelvarin-legacy-preferences-partial")).toBeNull();
  });

  it("after a partial import, updates what it wrote but not what the user changed since", () => {
    const s = storage();
    mergeLegacyPreferences(s, { preferences: { "app-lang": "en", "backup-dir": "/old" }, complete: false });
    expect(JSON.parse(s.getItem("kelvarin-legacy-preferences-partial")!)).toEqual({ "app-lang": "en", "backup-dir": "/old" });
    s.setItem("backup-dir", "/chosen-by-user");
    mergeLegacyPreferences(s, { preferences: { "app-lang": "ja", "backup-dir": "/newer" }, complete: false });
    expect(s.getItem("app-lang")).toBe("ja");
    expect(s.getItem("backup-dir")).toBe("/chosen-by-user");
    expect(JSON.parse(s.getItem("kelvarin-legacy-preferences-partial")!)).toEqual({ "app-lang": "ja" });
    expect(s.getItem("kelvarin-legacy-preferences-checked")).toBeNull();
  });

  it("is skipped once checked, and a failure changes nothing", async () => {
    let asked = 0;
    const checked = storage({ "kelvarin-legacy-preferences-checked": "1" });
    await importLegacyPreferences(checked, async () => {
      asked++;
      return { preferences: { "app-lang": "en" }, complete: true };
    });
    expect(asked).toBe(0);

    const s = storage({ "app-lang": "zh-TW" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await importLegacyPreferences(s, async () => {
      throw new Error("no such command");
    });
    expect([...s.items]).toEqual([["app-lang", "zh-TW"]]);
    expect(warn).toHaveBeenCalledWith("旧版界面偏好迁移失败，将在下次启动重试", expect.any(Error));
    warn.mockRestore();
  });
});
