import { useEffect, useState } from "react";
import { useI18n } from "../../i18n/langStore";
import { listPresets } from "../../ipc/commands/presets";
import type { Preset } from "../../ipc/types";
import { localizedName } from "../../lib/presetNames";

// The preset a project was made with, by the name it had then; a built-in preset, which cannot be
// renamed, is named in the interface language.
export function usePresetName(presetId: string | undefined, stored: string): string {
  const { lang } = useI18n();
  const [builtin, setBuiltin] = useState<Preset | null>(null);
  useEffect(() => {
    if (!presetId) return;
    let live = true;
    listPresets().then(
      (presets) => live && setBuiltin(presets.find((preset) => preset.id === presetId && preset.builtin) ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [presetId]);
  return builtin ? localizedName(builtin, lang) : stored;
}
