import type { MediaKind } from "../ipc/types";
import { storeGet, storeLoad, storeSave, storeSet } from "../ipc/plugins/store";
import { normalizeBoundary } from "./boundary";
import { kBuiltinExtensions, normalizeExtensionMap, type ExtensionMap } from "./extensions";
import { kSettingsFile, kSettingsKeyApp, kWindowEvents } from "./keys";

export type VerifyMode = "none" | "quick" | "full";
export type MediaScope = "all" | "media" | "photo" | "photoVideo";

export interface AppSettings {
  workDir: string;
  backupDir: string;
  nasDir: string;
  baiduDir: string;
  verify: VerifyMode;
  dualBackup: boolean;
  autoEject: boolean;
  notifyDone: boolean;
  notifySuccess: boolean;
  notifyFailure: boolean;
  sound: boolean;
  autoUpdate: boolean;
  usageAnalytics: boolean;
  shootDayBoundaryMinutes: number;
  mediaExtensions: ExtensionMap;
  mediaScope: MediaScope;
  // Keys written by other versions of the interface travel along untouched.
  [unknownKey: string]: unknown;
}

export const defaultSettings: AppSettings = Object.freeze({
  workDir: "",
  backupDir: "",
  nasDir: "",
  baiduDir: "",
  verify: "quick",
  dualBackup: true,
  autoEject: true,
  notifyDone: true,
  notifySuccess: true,
  notifyFailure: true,
  sound: true,
  autoUpdate: true,
  usageAnalytics: false,
  shootDayBoundaryMinutes: 240,
  mediaExtensions: kBuiltinExtensions,
  mediaScope: "all",
}) as AppSettings;

const kTextFields = ["workDir", "backupDir", "nasDir", "baiduDir"] as const;
const kFlagFields = [
  "dualBackup",
  "autoEject",
  "notifyDone",
  "notifySuccess",
  "notifyFailure",
  "sound",
  "autoUpdate",
  "usageAnalytics",
] as const;

export function normalizeVerify(value: unknown): VerifyMode {
  return value === "none" || value === "quick" || value === "full" ? value : "quick";
}

export function normalizeMediaScope(value: unknown): MediaScope {
  if (value === "video") return "media";
  return value === "all" || value === "media" || value === "photo" || value === "photoVideo" ? value : "all";
}

export function scopeIncludes(scope: MediaScope, medium: MediaKind): boolean {
  switch (scope) {
    case "all":
      return true;
    case "media":
      return medium === "video";
    case "photo":
      return medium === "photo";
    case "photoVideo":
      return medium === "video" || medium === "photo";
  }
}

// Every reader goes through this: a value of the wrong type never fails a read, it becomes the
// default, and keys this version does not know are kept.
export function normalizeSettings(value: unknown): AppSettings {
  const raw: Record<string, unknown> =
    value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const out: Record<string, unknown> = { ...raw };
  for (const field of kTextFields) out[field] = typeof raw[field] === "string" ? raw[field] : "";
  for (const field of kFlagFields) {
    out[field] = typeof raw[field] === "boolean" ? raw[field] : defaultSettings[field];
  }
  out.verify = normalizeVerify(raw.verify);
  out.shootDayBoundaryMinutes = normalizeBoundary(raw.shootDayBoundaryMinutes);
  out.mediaExtensions = normalizeExtensionMap(raw.mediaExtensions);
  out.mediaScope = normalizeMediaScope(raw.mediaScope);
  return out as AppSettings;
}

let opened: Promise<void> | null = null;

// The store is opened once per page; a failed open is tried again by the next caller.
function openSettingsStore(): Promise<void> {
  if (!opened) {
    opened = storeLoad(kSettingsFile, { [kSettingsKeyApp]: defaultSettings }).then(
      () => undefined,
      (error) => {
        opened = null;
        throw error;
      },
    );
  }
  return opened;
}

export async function loadSettings(): Promise<AppSettings> {
  await openSettingsStore();
  return normalizeSettings(await storeGet(kSettingsFile, kSettingsKeyApp));
}

export async function saveSettings(settings: AppSettings): Promise<AppSettings> {
  const normalized = normalizeSettings(settings);
  await openSettingsStore();
  await storeSet(kSettingsFile, kSettingsKeyApp, normalized);
  await storeSave(kSettingsFile);
  window.dispatchEvent(new Event(kWindowEvents.settingsChanged));
  return normalized;
}

// With dual backup on, a copy needs a backup folder: starting with a blank one would copy to the
// work disk alone while the user believes there is a second copy.
export function backupSelectionRequired(dualBackup: boolean, backupDir: string): boolean {
  return dualBackup && backupDir.trim() === "";
}
