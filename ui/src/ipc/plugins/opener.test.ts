import { describe, expect, it } from "vitest";
import { buildFeedbackUrl, isTrustedFeedbackUrl, isTrustedHelpUrl, kGuidesUrl, kNasGuideUrl, platformName } from "./opener";

describe("opener allow-lists", () => {
  it("accepts the feedback page it builds", () => {
    expect(isTrustedFeedbackUrl(buildFeedbackUrl({ title: "标题 & more", body: "## 环境\n- x" }))).toBe(true);
  });
  it.each([
    "http://github.com/kelvarin/kelvarin/issues/new",
    "https://github.com:444/kelvarin/kelvarin/issues/new",
    "https://user:pw@github.com/kelvarin/kelvarin/issues/new",
    "https://github.com/kelvarin/kelvarin/issues/new/extra",
    "https://github.com/kelvarin/kelvarin/issues/new?title=a&labels=x",
    "https://github.com/kelvarin/kelvarin/issues/new#frag",
    "https://evil.example/kelvarin/kelvarin/issues/new",
    "not a url",
  ])("refuses %s", (url) => {
    expect(isTrustedFeedbackUrl(url)).toBe(false);
  });
  it("opens only the four help pages", () => {
    expect(isTrustedHelpUrl(kNasGuideUrl)).toBe(true);
    expect(isTrustedHelpUrl(`${kGuidesUrl}?q=1`)).toBe(false);
    expect(isTrustedHelpUrl(`${kGuidesUrl}other/`)).toBe(false);
  });
  it("names the platform", () => {
    expect(platformName("Macintosh; Intel Mac OS X")).toBe("macOS");
    expect(platformName("Windows NT 10.0")).toBe("Windows");
    expect(platformName("X11; Linux x86_64")).toBe("Linux");
    expect(platformName("Linux x86_64")).toBe("Linux");
    expect(platformName("FreeBSD amd64")).toBe("Other");
  });
});
