import { storeLoad, storeSave, storeSet } from "../ipc/plugins/store";
import { kSettingsFile, kSettingsKeyLang } from "./keys";

type Sleep = (ms: number) => Promise<void>;
const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export interface LanguageStoreCalls {
  load(): Promise<unknown>;
  set(lang: string): Promise<unknown>;
  save(): Promise<unknown>;
}

const storeCalls: LanguageStoreCalls = {
  load: () => storeLoad(kSettingsFile),
  set: (lang) => storeSet(kSettingsFile, kSettingsKeyLang, lang),
  save: () => storeSave(kSettingsFile),
};

const kRetryWaits = [1000, 2000];

// Writes `appLang` so the back end speaks the user's language in notifications. Requests are
// handled one after another so the last language chosen is the one that stays; each is tried
// three times and then dropped: the interface works on in the chosen language either way.
export function createLanguageWriter(calls: LanguageStoreCalls = storeCalls, sleep: Sleep = realSleep) {
  let queue: Promise<void> = Promise.resolve();

  async function writeOnce(lang: string) {
    await calls.load();
    await calls.set(lang);
    await calls.save();
  }

  async function write(lang: string) {
    for (let attempt = 0; ; attempt++) {
      try {
        await writeOnce(lang);
        return;
      } catch {
        if (attempt >= kRetryWaits.length) return;
        await sleep(kRetryWaits[attempt]);
      }
    }
  }

  return (lang: string): Promise<void> => {
    queue = queue.then(() => write(lang));
    return queue;
  };
}
