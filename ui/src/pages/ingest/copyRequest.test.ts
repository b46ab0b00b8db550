import { describe, expect, it } from "vitest";
import { kBuiltinExtensions } from "../../settings/extensions";
import { defaultSettings, normalizeSettings } from "../../settings/settings";
import { buildCopyRequest, optionsFromSettings, requestKey, scanKey, type IngestChoice } from "./copyRequest";

const choice: IngestChoice = {
  projectId: "p1",
  projectShootDate: "2026-03-01",
  mountPoint: "/media/A001",
  cameraSlot: "A机",
  dateMode: "projectDay",
  customDates: ["2026-03-02", "2026-02-28"],
  customUndated: false,
  lang: "en",
};

describe("the ingest page's copy request", () => {
  it("does not exist before the settings are loaded or without project, card and slot", () => {
    const options = optionsFromSettings(defaultSettings, "");
    expect(buildCopyRequest(choice, null)).toBeNull();
    expect(buildCopyRequest({ ...choice, projectId: "" }, options)).toBeNull();
    expect(buildCopyRequest({ ...choice, mountPoint: "" }, options)).toBeNull();
    expect(buildCopyRequest({ ...choice, cameraSlot: "" }, options)).toBeNull();
  });

  it("takes its options from the settings", () => {
    const cases: { name: string; stored: Record<string, unknown>; remembered?: string; expected: Record<string, unknown> }[] = [
      {
        name: "defaults: dual backup on with no folder yet, eject and every notification on",
        stored: {},
        expected: {
          schemaVersion: 2,
          verify: "quick",
          backupDir: "",
          autoEject: true,
          notifyDone: true,
          notifySuccess: true,
          notifyFailure: true,
          shootDayBoundaryMinutes: 240,
          mediaScope: "all",
          mediaExtensions: kBuiltinExtensions,
        },
      },
      {
        name: "the window's remembered backup folder fills a blank setting",
        stored: {},
        remembered: "/backup/day1",
        expected: { backupDir: "/backup/day1" },
      },
      {
        name: "the settings' backup folder replaces the remembered one",
        stored: { backupDir: "/mnt/backup" },
        remembered: "/backup/day1",
        expected: { backupDir: "/mnt/backup" },
      },
      {
        name: "dual backup off sends no backup folder",
        stored: { dualBackup: false, backupDir: "/mnt/backup" },
        expected: { backupDir: null },
      },
      {
        name: "every option the user set",
        stored: {
          verify: "full",
          autoEject: false,
          notifyDone: false,
          notifySuccess: false,
          notifyFailure: true,
          shootDayBoundaryMinutes: 0,
          mediaScope: "video",
          mediaExtensions: { video: ["mov"], photo: ["jpg"], audio: [] },
        },
        expected: {
          verify: "full",
          autoEject: false,
          notifyDone: false,
          notifySuccess: false,
          notifyFailure: true,
          shootDayBoundaryMinutes: 0,
          mediaScope: "media",
          mediaExtensions: { video: ["mov"], photo: ["jpg"], audio: [] },
        },
      },
    ];
    for (const c of cases) {
      const req = buildCopyRequest(choice, optionsFromSettings(normalizeSettings(c.stored), c.remembered ?? ""));
      expect(req, c.name).toMatchObject(c.expected);
      expect(req?.lang, c.name).toBe("en");
    }
  });

  it("selects the dates by the date mode", () => {
    const options = optionsFromSettings(defaultSettings, "");
    const cases: { name: string; change: Partial<IngestChoice>; dates: string[]; filterDates: boolean; includeUndated: boolean }[] = [
      { name: "the project's shoot day", change: {}, dates: ["2026-03-01"], filterDates: true, includeUndated: false },
      { name: "a project without a shoot day selects nothing dated", change: { projectShootDate: "" }, dates: [], filterDates: true, includeUndated: false },
      { name: "the shoot day and the undated files", change: { customUndated: true }, dates: ["2026-03-01"], filterDates: true, includeUndated: true },
      { name: "all dates, undated included", change: { dateMode: "all" }, dates: [], filterDates: false, includeUndated: true },
      { name: "chosen dates", change: { dateMode: "custom" }, dates: ["2026-03-02", "2026-02-28"], filterDates: true, includeUndated: false },
      { name: "no chosen date but the undated files", change: { dateMode: "custom", customDates: [], customUndated: true }, dates: [], filterDates: true, includeUndated: true },
    ];
    for (const c of cases) {
      const req = buildCopyRequest({ ...choice, ...c.change }, options);
      expect({ dates: req?.dates, filterDates: req?.filterDates, includeUndated: req?.includeUndated }, c.name).toEqual({
        dates: c.dates,
        filterDates: c.filterDates,
        includeUndated: c.includeUndated,
      });
    }
  });

  it("plans again only for changes that change the plan, and scans again only for a new walk", () => {
    const options = optionsFromSettings(normalizeSettings({ backupDir: "/mnt/b" }), "");
    const base = buildCopyRequest({ ...choice, dateMode: "custom" }, options)!;
    const cases: { name: string; change: Record<string, unknown>; replans: boolean; rescans: boolean }[] = [
      { name: "verification", change: { verify: "full" }, replans: false, rescans: false },
      { name: "eject", change: { autoEject: false }, replans: false, rescans: false },
      { name: "notifications", change: { notifyDone: false, notifySuccess: false }, replans: false, rescans: false },
      { name: "the same dates in another order", change: { dates: [...base.dates].reverse() }, replans: false, rescans: false },
      { name: "the same extensions in another order and case", change: { mediaExtensions: { ...kBuiltinExtensions, video: [...kBuiltinExtensions.video].reverse().map((e) => e.toUpperCase()) } }, replans: false, rescans: false },
      { name: "the scope", change: { mediaScope: "photo" }, replans: true, rescans: false },
      { name: "the backup folder", change: { backupDir: "/mnt/c" }, replans: true, rescans: false },
      { name: "dual backup off", change: { backupDir: null }, replans: true, rescans: false },
      { name: "the slot", change: { cameraSlot: "B机" }, replans: true, rescans: false },
      { name: "the language", change: { lang: "ja" }, replans: true, rescans: false },
      { name: "the undated files", change: { includeUndated: true }, replans: true, rescans: false },
      { name: "the boundary", change: { shootDayBoundaryMinutes: 300 }, replans: true, rescans: true },
      { name: "the extensions", change: { mediaExtensions: { ...kBuiltinExtensions, audio: ["wav"] } }, replans: true, rescans: true },
      { name: "the card", change: { mountPoint: "/media/B002" }, replans: true, rescans: true },
    ];
    for (const c of cases) {
      const changed = { ...base, ...c.change };
      expect(requestKey(changed) !== requestKey(base), c.name).toBe(c.replans);
      expect(scanKey(changed) !== scanKey(base), c.name).toBe(c.rescans);
    }
    // "video" is the older name of "media": the same plan.
    expect(requestKey({ ...base, mediaScope: "video" })).toBe(requestKey({ ...base, mediaScope: "media" }));
    // A request without filterDates filters exactly when it names dates.
    const { filterDates: _dropped, ...unmarked } = base;
    expect(requestKey(unmarked)).toBe(requestKey(base));
  });
});
