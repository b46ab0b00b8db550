import { kLocalKeys } from "../../settings/keys";
import { loadSettings } from "../../settings/settings";
import { usageConsentGeneration, usageRecordingBlocked } from "../usageConsent";

export type UsageOutcome = "disabled" | "settingsUnavailable" | "storageUnavailable" | "notConfigured";

const kMaxCount = Number.MAX_SAFE_INTEGER;

function readCounter(storage: Storage): number | null {
  const text = storage.getItem(kLocalKeys.usageVerifiedCopyCount);
  if (text === null) return 0;
  if (!/^(0|[1-9][0-9]*)$/.test(text)) return null;
  const n = Number(text);
  return n < kMaxCount ? n : null;
}

// Records one verified card copy when the user agreed to usage data. This build has no endpoint
// to send to, so a recording only advances the local counter (first or repeat copy) and nothing
// leaves the machine.
export async function recordVerifiedCopy(
  deps: { settings?: typeof loadSettings; storage?: () => Storage } = {},
): Promise<UsageOutcome> {
  if (usageRecordingBlocked()) return "disabled";
  const generation = usageConsentGeneration();
  let enabled: boolean;
  try {
    enabled = (await (deps.settings ?? loadSettings)()).usageAnalytics === true;
  } catch {
    return "settingsUnavailable";
  }
  if (!enabled || generation !== usageConsentGeneration() || usageRecordingBlocked()) return "disabled";
  try {
    const storage = (deps.storage ?? (() => localStorage))();
    const count = readCounter(storage);
    if (count === null) return "storageUnavailable";
    storage.setItem(kLocalKeys.usageVerifiedCopyCount, String(count + 1));
  } catch {
    return "storageUnavailable";
  }
  return "notConfigured";
}

let chain: Promise<unknown> = Promise.resolve();

// Requests run one at a time in order; nobody waits for their outcome.
export function queueVerifiedCopyRecording(): void {
  chain = chain.then(() => recordVerifiedCopy()).catch(() => undefined);
}
