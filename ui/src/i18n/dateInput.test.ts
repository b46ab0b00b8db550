import { describe, expect, it } from "vitest";
import { formatDateInput, parseDateInput } from "./dateInput";

describe("typed calendar dates in the interface language", () => {
  it("shows a date in the language's order, whatever the browser's language", () => {
    expect(formatDateInput("2026-12-14", "zh-CN")).toBe("2026/12/14");
    expect(formatDateInput("2026-12-14", "zh-TW")).toBe("2026/12/14");
    expect(formatDateInput("2026-12-14", "ja")).toBe("2026/12/14");
    expect(formatDateInput("2026-12-14", "en")).toBe("12/14/2026");
    expect(formatDateInput("", "en")).toBe("");
  });

  const kLanguages = ["zh-CN", "zh-TW", "en", "ja"];

  // A leading four-digit year is read year first in every language, whatever the separators.
  it.each(kLanguages.flatMap((lang) => [
    [lang, "2026-12-17", "2026-12-17"],
    [lang, "2026/12/17", "2026-12-17"],
    [lang, "2026.3.5", "2026-03-05"],
    [lang, "2026年3月5日", "2026-03-05"],
    // As a Chinese or Japanese input method types them, digits and separators full width.
    [lang, "２０２６-１２-１７", "2026-12-17"],
    [lang, "２０２６／１２／１７", "2026-12-17"],
    [lang, "２０２６．３．５", "2026-03-05"],
    [lang, "２０２６年３月５日", "2026-03-05"],
    [lang, "２０２６－１７－１２", null],
    [lang, "2026-17-12", null],
    [lang, "2026-02-29", null],
    [lang, "2028-02-29", "2028-02-29"],
    [lang, "2026/12", null],
    [lang, "", null],
  ]))("reads %s %s as %s", (lang, text, iso) => {
    expect(parseDateInput(text, lang)).toBe(iso);
  });

  // Otherwise the parts come in the language's own order.
  it.each([
    ["en", "12/14/2026", "2026-12-14"],
    ["en", "3/5/2026", "2026-03-05"],
    ["en", "14/12/2026", null],
    ["en", "12/14/26", null],
    ["en", "１２／１４／２０２６", "2026-12-14"],
    ["zh-CN", "12/14/2026", null],
    ["ja", "12/14/2026", null],
    ["zh-TW", "12/14/2026", null],
  ])("reads %s %s as %s", (lang, text, iso) => {
    expect(parseDateInput(text, lang)).toBe(iso);
  });

  it("reads back every date it shows, in every language", () => {
    for (const lang of kLanguages) expect(parseDateInput(formatDateInput("2026-12-17", lang), lang), lang).toBe("2026-12-17");
  });
});
