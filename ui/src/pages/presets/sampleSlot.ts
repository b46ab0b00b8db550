import type { Translate } from "../../i18n/translate";

// The sample camera folder of a preview is the preset's first slot as written, as the copy makes
// its folder under exactly that name ("A机" stays "A机" in an English interface); only a preset
// without slots shows a worded sample.
export function presetSampleSlot(firstSlot: string | undefined, t: Translate): string {
  return firstSlot === undefined || firstSlot.trim() === "" ? t("np.previewCamera") : firstSlot;
}
