import { describe, expect, it } from "vitest";
import { defaultSettings, type AppSettings } from "../../settings/settings";
import { createSettingsSaver } from "./settingsSaver";

// A save that the test settles by hand, so the order of answers can be chosen.
function harness() {
  const pending: { settings: AppSettings; resolve: () => void; reject: () => void }[] = [];
  const events: string[] = [];
  let shown: AppSettings = defaultSettings;
  const consent: [number, boolean][] = [];
  let generation = 0;
  const saver = createSettingsSaver({
    save: (settings) =>
      new Promise<void>((resolve, reject) => pending.push({ settings, resolve, reject: () => reject(new Error("x")) })),
    display: (s) => (shown = s),
    saved: () => events.push("saved"),
    failed: () => events.push("failed"),
    beginConsent: () => ++generation,
    finishConsent: (g, ok) => consent.push([g, ok]),
  });
  saver.loaded(defaultSettings);
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { saver, pending, events, consent, shown: () => shown, flush };
}

describe("settings saver", () => {
  it("shows a change at once and saves changes one after another, each with the whole object", async () => {
    const h = harness();
    const first = h.saver.change("sound", false);
    const second = h.saver.change("verify", "full");
    expect(h.shown()).toMatchObject({ sound: false, verify: "full" });
    await h.flush();
    expect(h.pending).toHaveLength(1);
    h.pending[0].resolve();
    await first;
    await h.flush();
    expect(h.pending).toHaveLength(2);
    expect(h.pending[1].settings).toMatchObject({ sound: false, verify: "full" });
    h.pending[1].resolve();
    await second;
    expect(h.events).toEqual(["saved"]);
  });

  it("keeps both changes when only the older save fails", async () => {
    const h = harness();
    const first = h.saver.change("sound", false);
    const second = h.saver.change("autoEject", false);
    await h.flush();
    h.pending[0].reject();
    await first;
    await h.flush();
    h.pending[1].resolve();
    await second;
    expect(h.events).toEqual(["saved"]);
    expect(h.shown()).toMatchObject({ sound: false, autoEject: false });
  });

  it("rolls a failed newest change back to the last stored state", async () => {
    const h = harness();
    const first = h.saver.change("sound", false);
    await h.flush();
    h.pending[0].resolve();
    await first;
    const second = h.saver.change("verify", "none");
    await h.flush();
    h.pending[1].reject();
    await second;
    expect(h.events).toEqual(["saved", "failed"]);
    expect(h.shown()).toMatchObject({ sound: false, verify: "quick" });
  });

  it("never leaves a failed opt-in to usage data on screen", async () => {
    const h = harness();
    const optIn = h.saver.change("usageAnalytics", true);
    const other = h.saver.change("sound", false);
    await h.flush();
    h.pending[0].reject();
    await optIn;
    expect(h.shown().usageAnalytics).toBe(false);
    expect(h.consent).toEqual([[1, false]]);
    await h.flush();
    h.pending[1].resolve();
    await other;
    // The later change stores the switch as the page shows it.
    expect(h.pending[1].settings.usageAnalytics).toBe(false);
    expect(h.events).toEqual(["saved"]);
  });

  it("stores a later opt-in made after the failure as on", async () => {
    const h = harness();
    const optIn = h.saver.change("usageAnalytics", true);
    await h.flush();
    h.pending[0].reject();
    await optIn;
    const again = h.saver.change("usageAnalytics", true);
    await h.flush();
    h.pending[1].resolve();
    await again;
    expect(h.pending[1].settings.usageAnalytics).toBe(true);
    expect(h.shown().usageAnalytics).toBe(true);
    expect(h.consent).toEqual([
      [1, false],
      [2, true],
    ]);
  });

  it("does not count an opt-in that a failed opt-in before it turned off", async () => {
    const h = harness();
    const optIn = h.saver.change("usageAnalytics", true);
    const optOut = h.saver.change("usageAnalytics", false);
    const optInAgain = h.saver.change("usageAnalytics", true);
    await h.flush();
    h.pending[0].reject();
    await optIn;
    await h.flush();
    h.pending[1].resolve();
    await optOut;
    await h.flush();
    h.pending[2].resolve();
    await optInAgain;
    expect(h.pending.map((p) => p.settings.usageAnalytics)).toEqual([true, false, false]);
    expect(h.shown().usageAnalytics).toBe(false);
    expect(h.consent).toEqual([
      [1, false],
      [2, true],
      [3, false],
    ]);
  });

  it("stores the switch off when a failed opt-out leaves it off on screen", async () => {
    const h = harness();
    h.saver.loaded({ ...defaultSettings, usageAnalytics: true });
    const optOut = h.saver.change("usageAnalytics", false);
    await h.flush();
    h.pending[0].reject();
    await optOut;
    expect(h.shown().usageAnalytics).toBe(false);
    expect(h.events).toEqual(["failed"]);
    await h.flush();
    expect(h.pending).toHaveLength(2);
    expect(h.pending[1].settings.usageAnalytics).toBe(false);
  });
});
