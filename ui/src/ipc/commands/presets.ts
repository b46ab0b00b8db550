import { invoke } from "../core";
import type { Preset } from "../types";

export const listPresets = () => invoke<Preset[]>("list_presets");
export const savePreset = (preset: Preset) => invoke<Preset>("save_preset", { preset });
export const duplicatePreset = (id: string) => invoke<Preset>("duplicate_preset", { id });
export const deletePreset = (id: string) => invoke<void>("delete_preset", { id });
// The presets.json this start could not read and kept aside under another name, or null.
export const presetsSetAside = () => invoke<{ file: string; reason: string } | null>("presets_set_aside");
