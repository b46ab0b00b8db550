import { describe, expect, it } from "vitest";
import { dictionaries } from "./dictionary";
import { formatBytes, formatDate } from "./format";
import { kLanguages, type Lang } from "./languages";
import { fillPlaceholders, translatorFor } from "./translate";
import keysText from "../../test/fixtures/interface-keys.txt?raw";

// Every key the pages of the interface look up, including those formed from values
// ("transfer.state." + state and the like).
const keysInUse = keysText
  .split("\n")
  .map((line) => line.trim())
  .filter((line) => line !== "");

const placeholders = (text: string) => [...new Set(text.match(/\{[^{}]+\}/g) ?? [])].sort();

describe("dictionary", () => {
  it("holds every key the interface uses, in all four languages", () => {
    for (const { code } of kLanguages) {
      const missing = keysInUse.filter((key) => typeof dictionaries[code][key] !== "string");
      expect(missing, code).toEqual([]);
    }
  });

  it("has the same keys in every language, none empty", () => {
    const reference = Object.keys(dictionaries["zh-CN"]).sort();
    for (const { code } of kLanguages) {
      expect(Object.keys(dictionaries[code]).sort(), code).toEqual(reference);
      const empty = reference.filter((key) => dictionaries[code][key].trim() === "");
      expect(empty, code).toEqual([]);
    }
  });

  it("uses the same placeholders for one key in every language", () => {
    const drift: string[] = [];
    for (const key of Object.keys(dictionaries["zh-CN"])) {
      const expected = placeholders(dictionaries["zh-CN"][key]);
      for (const { code } of kLanguages) {
        if (placeholders(dictionaries[code][key]).join() !== expected.join()) drift.push(`${code} ${key}`);
      }
    }
    expect(drift).toEqual([]);
  });

  it("names the product by language", () => {
    expect(dictionaries.en["brand.name"]).toBe("Kelvarin");
    expect(dictionaries["zh-CN"]["brand.name"]).toBe("凯林");
    for (const { code } of kLanguages) expect(dictionaries[code]["brand.latin"]).toBe("KELVARIN");
    const englishWithChineseName = Object.entries(dictionaries.en).filter(([, text]) => text.includes("凯林"));
    expect(englishWithChineseName).toEqual([]);
  });

  it("names the product one way in each language, as the program's own texts do", () => {
    const otherForms: [Lang, RegExp][] = [
      ["zh-CN", /凱林|Kelvarin/],
      ["zh-TW", /凱林|Kelvarin/],
      ["en", /凯林|凱林/],
      ["ja", /凱林|Kelvarin/],
    ];
    for (const [code, other] of otherForms) {
      const found = Object.entries(dictionaries[code]).filter(([, text]) => other.test(text)).map(([key]) => key);
      expect(found, code).toEqual([]);
    }
    for (const code of ["zh-TW", "ja"] as const) expect(dictionaries[code]["brand.name"], code).toBe("凯林");
  });
});

describe("texts for Linux", () => {
  it("name no macOS-only thing in any language", () => {
    const macOnly = /macOS|\bMac\b|Finder|访达|訪達|System Settings|系统设置|系統設定|システム設定|APFS|diskutil/;
    for (const { code } of kLanguages) {
      const found = Object.entries(dictionaries[code]).filter(([, text]) => macOnly.test(text)).map(([key]) => key);
      expect(found, code).toEqual([]);
    }
  });
});

describe("texts for Taiwan", () => {
  it("use Taiwan's words, not the mainland's, in traditional Chinese", () => {
    // 程序 reads as "procedure" in Taiwan: a program there is 程式, a folder 資料夾, a setting 設定.
    const mainland = /程序|進程|視頻|軟件|文件夾|默認|硬盤|磁盤|網絡|數據|內存|鏈接|信息|菜單|設置|服務器|屏幕|點擊/;
    const found = Object.entries(dictionaries["zh-TW"]).filter(([, text]) => mainland.test(text)).map(([key, text]) => `${key}: ${text}`);
    expect(found).toEqual([]);
  });
});

describe("t", () => {
  const zh = translatorFor("zh-CN");
  const en = translatorFor("en");
  it("takes the singular form for one in English and the common form otherwise", () => {
    expect(en("app.interruptedBody", { n: 1 })).toMatch(/^1 interrupted copy found\./);
    expect(en("app.interruptedBody", { n: 2 })).toMatch(/^2 interrupted copies found\./);
    expect(en("app.interruptedBody", { n: 0 })).toMatch(/^0 interrupted copies found\./);
    expect(en("dash.activeCount", { n: 1 })).toBe("1 active project");
    expect(zh("app.interruptedBody", { n: 1 })).toBe(zh("app.interruptedBody", { n: 2 }).replace("2", "1"));
  });
  it("fills placeholders and leaves unknown ones in place", () => {
    expect(zh("sidebar.taskProgress", { n: 45, card: "A001" })).toBe("A001 拷卡进行中 45%");
    expect(zh("sidebar.taskProgress")).toContain("{n}");
    expect(fillPlaceholders("{a} and {b}", { a: 1, c: 3 })).toBe("1 and {b}");
  });
  it("puts one full stop after a value that ends its own sentence, in every text that puts one after a value", () => {
    const doubled: string[] = [];
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      for (const [key, text] of Object.entries(dictionaries[code])) {
        const followed = [...text.matchAll(/\{([A-Za-z]+)\}[.。]/g)].map((match) => match[1]);
        for (const sentence of ["Check again, then start.", "もう一度確認してください。"]) {
          const told = t(key, Object.fromEntries(followed.map((name) => [name, sentence])));
          if (followed.length > 0 && /[.。]/.test(told.split(sentence).slice(1).join("").charAt(0))) doubled.push(`${code} ${key}: ${told}`);
        }
      }
    }
    expect(doubled).toEqual([]);
    expect(en("ingest.reason.keepCard", { reason: "Check again, then start." })).toBe("Check again, then start. Do not format the card yet");
    expect(fillPlaceholders("{a}. {a}。 {b}.", { a: "Done.", b: "1.5" })).toBe("Done. Done. 1.5.");
  });
  it("falls back to simplified Chinese, then to the key", () => {
    const all = { "zh-CN": { only: "仅简体" }, en: {} };
    expect(translatorFor("en", all)("only")).toBe("仅简体");
    expect(en("no.such.key")).toBe("no.such.key");
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [999999, "1000.0 KB"],
    [1000000, "1.0 MB"],
    [1.5e9, "1.5 GB"],
    [1e12, "1.00 TB"],
  ])("%d → %s", (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });
});

describe("formatDate", () => {
  it("reads a calendar date without a time zone", () => {
    expect(formatDate("2024-03-05", "zh-CN")).toBe("2024年3月5日");
    expect(formatDate("2024-03-05T23:59:00Z", "en")).toBe("March 5, 2024");
    expect(formatDate("2024-03", "ja")).toBe("2024年3月1日");
  });
  it("answers the value itself when it is not a date", () => {
    expect(formatDate("abc", "en")).toBe("abc");
    expect(formatDate("2024-13-40", "en")).toBe("2024-13-40");
  });
});
