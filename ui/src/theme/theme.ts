import { createStore, useStore } from "../lib/store";
import { kLocalKeys } from "../settings/keys";

export type ThemeMode = "system" | "light" | "dark";
export type AppliedTheme = "light" | "dark";

function readMode(): ThemeMode {
  try {
    const stored = localStorage.getItem(kLocalKeys.themeMode);
    return stored === "light" || stored === "dark" || stored === "system" ? stored : "system";
  } catch {
    return "system";
  }
}

const darkQuery = () =>
  typeof window !== "undefined" && window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;

export function resolveTheme(mode: ThemeMode, systemDark: boolean): AppliedTheme {
  return mode === "dark" || (mode === "system" && systemDark) ? "dark" : "light";
}

export interface ThemeState {
  mode: ThemeMode;
  applied: AppliedTheme;
}

export const themeStore = createStore<ThemeState>({ mode: "system", applied: "light" });

export function applyTheme() {
  const mode = readMode();
  const applied = resolveTheme(mode, darkQuery()?.matches ?? false);
  document.documentElement.dataset.theme = applied;
  themeStore.set({ mode, applied });
}

export function setMode(mode: ThemeMode) {
  try {
    localStorage.setItem(kLocalKeys.themeMode, mode);
  } catch {
    // The choice still holds for this run.
  }
  applyTheme();
}

// Follows the system appearance while the mode is "system".
export function followSystemAppearance() {
  darkQuery()?.addEventListener("change", () => {
    if (themeStore.get().mode === "system") applyTheme();
  });
}

// The toggle always picks the opposite of what shows; nothing in the interface goes back to
// "system" once the user has chosen.
export function toggledMode(applied: AppliedTheme): ThemeMode {
  return applied === "dark" ? "light" : "dark";
}

export const useTheme = () => useStore(themeStore);
