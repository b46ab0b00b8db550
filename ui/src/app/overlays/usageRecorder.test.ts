import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../settings/settings";
import { beginUsageConsentChange, finishUsageConsentChange } from "../usageConsent";
import { recordVerifiedCopy } from "./usageRecorder";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
    data,
  } as unknown as Storage & { data: Map<string, string> };
}
const kKey = "kelvarin:usage-data:verified-copy-count:v1";
const withUsage = (on: boolean) => async () => ({ ...defaultSettings, usageAnalytics: on });

describe("usage recorder", () => {
  it("counts a verified copy only with consent, and sends nothing", async () => {
    const storage = memoryStorage();
    expect(await recordVerifiedCopy({ settings: withUsage(false), storage: () => storage })).toBe("disabled");
    expect(storage.data.has(kKey)).toBe(false);
    expect(await recordVerifiedCopy({ settings: withUsage(true), storage: () => storage })).toBe("notConfigured");
    expect(await recordVerifiedCopy({ settings: withUsage(true), storage: () => storage })).toBe("notConfigured");
    expect(storage.data.get(kKey)).toBe("2");
  });

  it("refuses a counter that is not a plain decimal number", async () => {
    for (const bad of ["-1", "01", "1.5", "x", "9007199254740991"]) {
      const storage = memoryStorage({ [kKey]: bad });
      expect(await recordVerifiedCopy({ settings: withUsage(true), storage: () => storage })).toBe("storageUnavailable");
      expect(storage.data.get(kKey)).toBe(bad);
    }
  });

  it("waits while a consent change is being saved, and stays off after a failed opt-in", async () => {
    const storage = memoryStorage();
    const generation = beginUsageConsentChange(true);
    expect(await recordVerifiedCopy({ settings: withUsage(true), storage: () => storage })).toBe("disabled");
    finishUsageConsentChange(generation, false);
    expect(await recordVerifiedCopy({ settings: withUsage(true), storage: () => storage })).toBe("disabled");
    finishUsageConsentChange(beginUsageConsentChange(true), true);
    expect(await recordVerifiedCopy({ settings: withUsage(true), storage: () => storage })).toBe("notConfigured");
  });
});
