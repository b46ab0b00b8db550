import type { LangNames } from "../ipc/types";

// The name of a preset or a folder in the interface language: its entry for that language when
// it has one (even an empty one), else its base name.
export function localizedName(item: { name: string; names?: LangNames }, lang: string): string {
  if (item.names && Object.prototype.hasOwnProperty.call(item.names, lang)) return item.names[lang];
  return item.name;
}
