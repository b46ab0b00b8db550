import { describe, expect, it } from "vitest";
import { boundaryToClock, clockTo12h, clockToBoundary, normalizeBoundary, parse12h } from "./boundary";
import {
  checkExtensionMap,
  kBuiltinExtensions,
  normalizeExtension,
  normalizeExtensionList,
  normalizeExtensionMap,
  parseExtensionText,
} from "./extensions";
import { defaultSettings, normalizeMediaScope, normalizeSettings, scopeIncludes } from "./settings";

describe("normalizeSettings", () => {
  it("reads a missing entry as the defaults", () => {
    for (const missing of [undefined, null, "text", [1, 2]]) {
      const s = normalizeSettings(missing);
      expect(s.verify).toBe("quick");
      expect(s.shootDayBoundaryMinutes).toBe(240);
      expect([s.dualBackup, s.autoEject, s.notifyDone, s.notifySuccess, s.notifyFailure]).toEqual([true, true, true, true, true]);
      expect(s.usageAnalytics).toBe(false);
      expect(s.mediaScope).toBe("all");
      expect(s.mediaExtensions).toEqual(kBuiltinExtensions);
    }
  });

  it("replaces values of the wrong type by their defaults and keeps unknown keys", () => {
    const s = normalizeSettings({
      workDir: 7,
      nasDir: "/mnt/nas",
      verify: "paranoid",
      sound: "yes",
      autoUpdate: false,
      futureKey: { keep: true },
    });
    expect(s.workDir).toBe("");
    expect(s.nasDir).toBe("/mnt/nas");
    expect(s.verify).toBe("quick");
    expect(s.sound).toBe(true);
    expect(s.autoUpdate).toBe(false);
    expect(s.futureKey).toEqual({ keep: true });
  });

  it.each([
    [1440, 240],
    [-1, 240],
    [90.5, 240],
    ["240", 240],
    [0, 0],
    [1439, 1439],
  ])("boundary %s reads as %s", (value, expected) => {
    expect(normalizeSettings({ shootDayBoundaryMinutes: value }).shootDayBoundaryMinutes).toBe(expected);
    expect(normalizeBoundary(value)).toBe(expected);
  });

  it.each([
    ["video", "media"],
    ["legacyMedia", "all"],
    ["photoVideo", "photoVideo"],
    [undefined, "all"],
  ])("media scope %s reads as %s", (value, expected) => {
    expect(normalizeMediaScope(value)).toBe(expected);
  });

  it("knows what each scope includes", () => {
    expect(scopeIncludes("media", "video")).toBe(true);
    expect(scopeIncludes("media", "audio")).toBe(false);
    expect(scopeIncludes("photoVideo", "photo")).toBe(true);
    expect(scopeIncludes("all", "audio")).toBe(true);
  });

  it("does not share the default extension lists with a reader that edits them", () => {
    const s = normalizeSettings({});
    s.mediaExtensions.video.push("zzz");
    expect(defaultSettings.mediaExtensions.video).not.toContain("zzz");
    expect(normalizeSettings({}).mediaExtensions.video).not.toContain("zzz");
  });
});

describe("media extensions", () => {
  it.each([
    [{ video: [".MP4", "mov", "mp4"] }, { ...kBuiltinExtensions, video: ["mp4", "mov"] }],
    [{ video: ["xml"] }, kBuiltinExtensions],
    [{ photo: "jpg" }, kBuiltinExtensions],
    [{ video: ["wav"] }, kBuiltinExtensions],
    [{ audio: [] }, { ...kBuiltinExtensions, audio: [] }],
  ])("stored map %j", (stored, expected) => {
    expect(normalizeExtensionMap(stored)).toEqual(expected);
  });

  it("parses typed text with every separator", () => {
    expect(parseExtensionText("mp4，MOV; .braw  r3d")).toEqual({ ok: true, value: ["mp4", "mov", "braw", "r3d"] });
    expect(parseExtensionText("   ")).toEqual({ ok: true, value: [] });
    expect(parseExtensionText("mp4 m-4")).toEqual({ ok: false, issue: { code: "invalid", extension: "m-4" } });
  });

  it("limits one extension to 32 letters or digits and one list to 128", () => {
    expect(normalizeExtension("a".repeat(32)).ok).toBe(true);
    expect(normalizeExtension("a".repeat(33)).ok).toBe(false);
    expect(normalizeExtension(5)).toEqual({ ok: false, issue: { code: "invalid", extension: "5" } });
    const list = Array.from({ length: 129 }, (_, i) => `e${i}`);
    expect(normalizeExtensionList(list)).toEqual({ ok: false, issue: { code: "tooMany", extension: "129" } });
  });

  it.each([
    [{ video: ["mp4"], photo: ["mp4"], audio: [] }, { code: "duplicate", extension: "mp4" }],
    [{ video: ["thm"], photo: [], audio: [] }, { code: "reserved", extension: "thm" }],
    [{ video: [], photo: "jpg", audio: [] }, { code: "tooMany", extension: "257" }],
    [{ video: [], audio: [] }, { code: "tooMany", extension: "257" }],
    [{ video: ["mp4"], photo: ["jpg"], audio: ["wav"] }, null],
  ])("checks the map %j", (map, issue) => {
    expect(checkExtensionMap(map)).toEqual(issue);
  });
});

describe("shoot-day boundary clock", () => {
  it("converts between minutes and clock texts", () => {
    expect(boundaryToClock(240)).toBe("04:00");
    expect(boundaryToClock(2000)).toBe("04:00");
    expect(clockToBoundary("04:00")).toBe(240);
    expect(clockToBoundary("4:00")).toBeNull();
    expect(clockToBoundary("24:00")).toBeNull();
  });
  it.each([
    ["12:30 am", "00:30"],
    [" 1:05PM ", "13:05"],
    ["12:00 PM", "12:00"],
    ["13:00 pm", null],
    ["0:30 am", null],
  ])("parse12h(%s)", (text, expected) => {
    expect(parse12h(text)).toBe(expected);
  });
  it.each([
    ["13:05", "01:05 PM"],
    ["00:10", "12:10 AM"],
    ["12:00", "12:00 PM"],
    ["junk", "04:00 AM"],
  ])("clockTo12h(%s)", (text, expected) => {
    expect(clockTo12h(text)).toBe(expected);
  });
});
