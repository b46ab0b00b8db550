import { legacyWebviewPreferences } from "./ipc/commands/legacy";
import { kLocalKeys } from "./settings/keys";

// Carries the interface preferences of the earlier build over once. It runs before the
// application module loads, so an imported language or theme is there on the first paint.

const kTimeoutMs = 2000;
const kTimeoutMessage = "旧版偏好迁移超时";

export function isImportableKey(key: string): boolean {
  return (
    key === kLocalKeys.appLang ||
    key === kLocalKeys.themeMode ||
    key === kLocalKeys.backupDir ||
    key === kLocalKeys.lastParentDir ||
    key === kLocalKeys.lastArchiveDir ||
    key.startsWith(kLocalKeys.slotPrefix)
  );
}

function readPartialRecord(storage: Storage): Record<string, string> {
  try {
    const parsed = JSON.parse(storage.getItem(kLocalKeys.legacyPartial) ?? "null");
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const record: Record<string, string> = {};
    for (const [key, value] of Object.entries(parsed)) {
      if (isImportableKey(key) && typeof value === "string") record[key] = value;
    }
    return record;
  } catch {
    return {};
  }
}

export interface LegacyPreferences {
  preferences: Record<string, string>;
  complete: boolean;
}

// Adopts a value only where local storage has none or still holds what an earlier partial import
// wrote: anything else the user has changed since, and the user's choice wins.
export function mergeLegacyPreferences(storage: Storage, answer: LegacyPreferences): boolean {
  const record = readPartialRecord(storage);
  const queued: [string, string][] = [];
  for (const [key, value] of Object.entries(answer.preferences ?? {})) {
    if (!isImportableKey(key) || typeof value !== "string") continue;
    const current = storage.getItem(key);
    if (current === null || (key in record && record[key] === current)) {
      record[key] = value;
      queued.push([key, value]);
    } else {
      delete record[key];
    }
  }
  storage.setItem(kLocalKeys.legacyPartial, JSON.stringify(record));
  for (const [key, value] of queued) storage.setItem(key, value);
  if (answer.complete) {
    storage.setItem(kLocalKeys.legacyChecked, "1");
    storage.removeItem(kLocalKeys.legacyPartial);
  }
  return answer.complete;
}

export async function importLegacyPreferences(
  storage: Storage = localStorage,
  fetchPreferences: () => Promise<LegacyPreferences> = legacyWebviewPreferences,
): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    if (storage.getItem(kLocalKeys.legacyChecked) === "1") return;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(kTimeoutMessage)), kTimeoutMs);
    });
    const answer = await Promise.race([fetchPreferences(), timeout]);
    if (!mergeLegacyPreferences(storage, answer)) {
      console.warn("旧版界面偏好只完成部分恢复，将在下次启动继续重试");
    }
  } catch (error) {
    console.warn("旧版界面偏好迁移失败，将在下次启动重试", error);
  } finally {
    clearTimeout(timer);
  }
}
