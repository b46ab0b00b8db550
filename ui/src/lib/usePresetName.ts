import { useEffect, useState } from "react";
import { useI18n } from "../i18n/langStore";
import { listPresets } from "../ipc/commands/presets";
import type { Preset } from "../ipc/types";
import { presetNameShown } from "./presetNames";

// The built-in presets are part of the program and cannot change while it runs: they are asked for
// once, however many projects name theirs, and known at once to every later card.
let known: Preset[] | null = null;
let asked: Promise<Preset[]> | null = null;

function builtinPresets(): Promise<Preset[]> {
  asked ??= listPresets().then(
    (presets) => (known = presets.filter((preset) => preset.builtin)),
    (failure: unknown) => {
      asked = null;
      throw failure;
    },
  );
  return asked;
}

// The name of the preset a project was made with, as `presetNameShown` tells it.
export function usePresetName(presetId: string | undefined, stored: string): string {
  const { lang } = useI18n();
  const [builtins, setBuiltins] = useState<Preset[] | null>(known);
  useEffect(() => {
    if (!presetId || builtins) return;
    let live = true;
    builtinPresets().then(
      (presets) => live && setBuiltins(presets),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [presetId, builtins]);
  return presetNameShown(presetId, stored, builtins ?? [], lang);
}
