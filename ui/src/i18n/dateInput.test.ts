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

  it.each([
    ["zh-CN", "2026/12/14", "2026-12-14"],
    ["ja", "2026年3月5日", "2026-03-05"],
    ["zh-CN", "2026-02-29", null],
    ["en", "12/14/2026", "2026-12-14"],
    ["en", "14/12/2026", null],
    ["en", "12/14/26", null],
    ["zh-CN", "2026/12", null],
  ])("reads %s %s as %s", (lang, text, iso) => {
    expect(parseDateInput(text, lang)).toBe(iso);
  });
});
