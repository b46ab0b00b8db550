import type { Translate } from "../../i18n/translate";

// The built-in presets name their first camera slot "A机"; as a sample in the preview it reads in
// the user's language, while a slot the user named stays as written.
const kBuiltinFirstSlot = "A机";

export function presetSampleSlot(firstSlot: string | undefined, t: Translate): string {
  return firstSlot === undefined || firstSlot === kBuiltinFirstSlot ? t("np.previewCamera") : firstSlot;
}
