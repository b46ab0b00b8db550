import type { AppSettings } from "../../settings/settings";

export interface SettingsSaverHooks {
  save(settings: AppSettings): Promise<unknown>;
  // The object to show now (every change shows at once, before it is stored).
  display(settings: AppSettings): void;
  // The newest change was stored.
  saved(): void;
  // The newest change failed and the display went back to the last stored state.
  failed(): void;
  beginConsent(enabled: boolean): number;
  finishConsent(generation: number, saved: boolean): void;
}

// Applies every change on screen at once and writes them strictly in the order made, each save
// waiting for the previous one. A failed newest change rolls the display back to the last state
// known to be stored; a failed older one is already covered by the newer whole-object save.
// Usage-data consent is stored only as the user sees it: after a failed change of the switch it
// shows off, and every save from then on stores it off until the user changes it again.
export function createSettingsSaver(hooks: SettingsSaverHooks) {
  let current: AppSettings | null = null;
  let lastSaved: AppSettings | null = null;
  let sequence = 0;
  let queue: Promise<unknown> = Promise.resolve();
  let consentWithdrawn = false;

  // Runs after every earlier save; answers what was stored.
  const enqueue = (settings: AppSettings): Promise<AppSettings> => {
    const run = queue.then(async () => {
      const stored = consentWithdrawn ? { ...settings, usageAnalytics: false } : settings;
      await hooks.save(stored);
      lastSaved = stored;
      return stored;
    });
    queue = run.catch(() => undefined);
    return run;
  };

  return {
    loaded(settings: AppSettings) {
      current = settings;
      lastSaved = settings;
    },
    current: () => current,
    change<K extends keyof AppSettings>(key: K, value: AppSettings[K]): Promise<void> {
      if (!current) return Promise.resolve();
      const isConsent = key === "usageAnalytics";
      const generation = isConsent ? hooks.beginConsent(value === true) : null;
      if (isConsent) consentWithdrawn = false;
      const next = { ...current, [key]: value } as AppSettings;
      current = next;
      const mine = ++sequence;
      hooks.display(next);
      return enqueue(next).then(
        (stored) => {
          if (generation !== null) hooks.finishConsent(generation, stored.usageAnalytics === value);
          if (mine === sequence) hooks.saved();
        },
        () => {
          if (generation !== null) hooks.finishConsent(generation, false);
          if (isConsent) consentWithdrawn = true;
          if (mine !== sequence) {
            // A failed opt-in never stays on screen as on, whatever came after it.
            if (isConsent && current) {
              current = { ...current, usageAnalytics: false };
              hooks.display(current);
            }
            return;
          }
          current = isConsent ? { ...lastSaved!, usageAnalytics: false } : lastSaved!;
          hooks.display(current);
          hooks.failed();
          // The switch shows off while the file may still say on: store what is shown.
          if (isConsent && lastSaved?.usageAnalytics === true) void enqueue(current).catch(() => undefined);
        },
      );
    },
  };
}
