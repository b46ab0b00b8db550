export type Lang = "zh-CN" | "zh-TW" | "en" | "ja";

export const kLanguages: { code: Lang; label: string; locale: string }[] = [
  { code: "zh-CN", label: "简体中文", locale: "zh-CN" },
  { code: "zh-TW", label: "繁體中文", locale: "zh-TW" },
  { code: "en", label: "English", locale: "en-US" },
  { code: "ja", label: "日本語", locale: "ja-JP" },
];

export const kDefaultLang: Lang = "zh-CN";

export const languageOptions = kLanguages.map(({ code, label }) => ({ value: code, label }));

export function isLang(value: unknown): value is Lang {
  return kLanguages.some((l) => l.code === value);
}

export function localeOf(lang: string): string {
  return kLanguages.find((l) => l.code === lang)?.locale ?? "zh-CN";
}
