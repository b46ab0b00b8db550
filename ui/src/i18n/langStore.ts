import { isDesktopShell } from "../ipc/core";
import { createStore, useStore } from "../lib/store";
import { kLocalKeys } from "../settings/keys";
import { createLanguageWriter } from "../settings/languageWriter";
import { isLang, kDefaultLang, type Lang } from "./languages";
import { translatorFor, type Translate } from "./translate";

export interface LanguageState {
  lang: Lang;
  t: Translate;
}

function readStoredLang(): Lang {
  try {
    const stored = localStorage.getItem(kLocalKeys.appLang);
    return isLang(stored) ? stored : kDefaultLang;
  } catch {
    return kDefaultLang;
  }
}

const writeAppLang = createLanguageWriter();

function apply(lang: Lang) {
  document.documentElement.lang = lang;
  document.title = translatorFor(lang)("brand.name");
  // The back end learns the language at every start, so `appLang` follows the last session
  // even when the settings file was lost.
  if (isDesktopShell()) void writeAppLang(lang);
}

const initial = readStoredLang();
export const languageStore = createStore<LanguageState>({ lang: initial, t: translatorFor(initial) });
apply(initial);

export function setLang(lang: Lang) {
  try {
    localStorage.setItem(kLocalKeys.appLang, lang);
  } catch {
    // The choice still holds for this run.
  }
  apply(lang);
  languageStore.set({ lang, t: translatorFor(lang) });
}

export const currentT: Translate = (key, values) => languageStore.get().t(key, values);

export function useI18n(): LanguageState {
  return useStore(languageStore);
}
