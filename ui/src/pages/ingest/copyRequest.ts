import type { Lang } from "../../i18n/languages";
import { normalizeBoundary } from "../../settings/boundary";
import { kMediaKinds, normalizeExtensionMap, type ExtensionMap } from "../../settings/extensions";
import { normalizeMediaScope, normalizeVerify, type AppSettings, type MediaScope, type VerifyMode } from "../../settings/settings";

// The card copy the ingest page asks for, built from the user's choices on the page and the
// options the settings give it.

export type DateMode = "projectDay" | "all" | "custom";
export const kVerifyModes: VerifyMode[] = ["none", "quick", "full"];
export const kMediaScopes: MediaScope[] = ["all", "media", "photo", "photoVideo"];

// What the page takes from the settings; the user may change each of them for one copy.
export interface IngestOptions {
  verify: VerifyMode;
  dualBackup: boolean;
  backupDir: string;
  autoEject: boolean;
  notifyDone: boolean;
  notifySuccess: boolean;
  notifyFailure: boolean;
  shootDayBoundaryMinutes: number;
  mediaExtensions: ExtensionMap;
  mediaScope: MediaScope;
}

// The settings' backup folder wins over the one this window remembered; a blank one in the
// settings keeps the remembered one.
export function optionsFromSettings(settings: AppSettings, rememberedBackupDir: string): IngestOptions {
  return {
    verify: normalizeVerify(settings.verify),
    dualBackup: settings.dualBackup,
    backupDir: settings.backupDir.trim() !== "" ? settings.backupDir : rememberedBackupDir,
    autoEject: settings.autoEject,
    notifyDone: settings.notifyDone,
    notifySuccess: settings.notifySuccess,
    notifyFailure: settings.notifyFailure,
    shootDayBoundaryMinutes: normalizeBoundary(settings.shootDayBoundaryMinutes),
    mediaExtensions: normalizeExtensionMap(settings.mediaExtensions),
    mediaScope: normalizeMediaScope(settings.mediaScope),
  };
}

export interface IngestChoice {
  projectId: string;
  projectShootDate: string;
  mountPoint: string;
  cameraSlot: string;
  dateMode: DateMode;
  customDates: string[];
  customUndated: boolean;
  lang: Lang;
}

export interface IngestCopyRequest {
  schemaVersion: 2;
  projectId: string;
  mountPoint: string;
  cameraSlot: string;
  dates: string[];
  filterDates: boolean;
  includeUndated: boolean;
  shootDayBoundaryMinutes: number;
  mediaExtensions: ExtensionMap;
  mediaScope: MediaScope;
  backupDir: string | null;
  verify: VerifyMode;
  autoEject: boolean;
  notifyDone: boolean;
  notifySuccess: boolean;
  notifyFailure: boolean;
  lang: Lang;
  [field: string]: unknown;
}

function datesOf(choice: IngestChoice): string[] {
  switch (choice.dateMode) {
    case "projectDay":
      return choice.projectShootDate ? [choice.projectShootDate] : [];
    case "all":
      return [];
    case "custom":
      return [...choice.customDates];
  }
}

// No request before the settings are known: a copy planned on guessed options could start
// without the backup or the verification the user set up.
export function buildCopyRequest(choice: IngestChoice, options: IngestOptions | null): IngestCopyRequest | null {
  if (!options || !choice.projectId || !choice.mountPoint || !choice.cameraSlot) return null;
  const all = choice.dateMode === "all";
  return {
    schemaVersion: 2,
    projectId: choice.projectId,
    mountPoint: choice.mountPoint,
    cameraSlot: choice.cameraSlot,
    dates: datesOf(choice),
    filterDates: !all,
    includeUndated: all || choice.customUndated,
    shootDayBoundaryMinutes: options.shootDayBoundaryMinutes,
    mediaExtensions: options.mediaExtensions,
    mediaScope: options.mediaScope,
    backupDir: options.dualBackup ? options.backupDir : null,
    verify: options.verify,
    autoEject: options.autoEject,
    notifyDone: options.notifyDone,
    notifySuccess: options.notifySuccess,
    notifyFailure: options.notifyFailure,
    lang: choice.lang,
  };
}

const sortedExtensions = (map: unknown) => {
  const normal = normalizeExtensionMap(map);
  return Object.fromEntries(kMediaKinds.map((kind) => [kind, [...normal[kind]].sort()]));
};

// Everything that decides the plan. Verification, eject and notifications only matter once the
// copy runs, so changing them never plans again.
export function requestKey(req: Record<string, unknown>): string {
  const dates = Array.isArray(req.dates) ? (req.dates as string[]) : [];
  return JSON.stringify({
    projectId: req.projectId,
    mountPoint: req.mountPoint,
    cameraSlot: req.cameraSlot,
    dates: [...dates].sort(),
    filterDates: typeof req.filterDates === "boolean" ? req.filterDates : dates.length > 0,
    includeUndated: req.includeUndated,
    shootDayBoundaryMinutes: req.shootDayBoundaryMinutes,
    mediaExtensions: sortedExtensions(req.mediaExtensions),
    mediaScope: normalizeMediaScope(req.mediaScope),
    backupDir: req.backupDir ?? null,
    lang: req.lang,
  });
}

// Everything that decides what a walk of the card finds.
export function scanKey(req: Record<string, unknown>): string {
  return JSON.stringify({
    mountPoint: req.mountPoint,
    shootDayBoundaryMinutes: req.shootDayBoundaryMinutes,
    mediaExtensions: sortedExtensions(req.mediaExtensions),
  });
}
