import type { LangNames } from "../ipc/types";

// The name of a preset or a folder in the interface language: its entry for that language when
// it has one (even an empty one), else its base name.
export function localizedName(item: { name: string; names?: LangNames }, lang: string): string {
  if (item.names && Object.prototype.hasOwnProperty.call(item.names, lang)) return item.names[lang];
  return item.name;
}

// The preset a project was made with, by the name it had then; a built-in preset, which cannot be
// renamed, is named in the interface language, whatever language the project was made in.
export function presetNameShown(
  presetId: string | undefined,
  stored: string,
  builtins: readonly { id: string; name: string; names?: LangNames }[],
  lang: string,
): string {
  const builtin = presetId ? builtins.find((preset) => preset.id === presetId) : undefined;
  return builtin ? localizedName(builtin, lang) : stored;
}

// The built-in presets name their camera slots in Chinese; the slot stays the folder's name, and
// the interface says it in the user's language. A slot the user named is shown as named.
const kBuiltinSlotKeys: Record<string, string> = {
  A机: "ingest.slot.camA",
  B机: "ingest.slot.camB",
  无人机: "ingest.slot.drone",
};

export function slotLabel(slot: string, t: (key: string) => string): string {
  const key = kBuiltinSlotKeys[slot];
  return key ? t(key) : slot;
}
