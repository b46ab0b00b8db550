// Names shared by every part of the interface that keeps state outside the page.

export const kSettingsFile = "settings.json";
export const kSettingsKeyApp = "app";
export const kSettingsKeyLang = "appLang";

export const kLocalKeys = {
  appLang: "app-lang",
  themeMode: "theme-mode",
  backupDir: "backup-dir",
  lastParentDir: "last-parent-dir",
  lastArchiveDir: "last-archive-dir",
  slotPrefix: "slot:",
  presetDraftPrefix: "kelvarin:preset-draft:",
  presetEditorSelection: "kelvarin:preset-editor-selection",
  legacyChecked: "kelvarin-legacy-preferences-checked",
  legacyPartial: "kelvarin-legacy-preferences-partial",
  usageVerifiedCopyCount: "kelvarin:usage-data:verified-copy-count:v1",
} as const;

export const slotKey = (cardLabel: string, totalBytes: number) =>
  `${kLocalKeys.slotPrefix}${cardLabel}|${totalBytes}`;

export const kSessionKeys = {
  settingsFocus: "kelvarin:settings-focus",
  taskCards: "kelvarin:task-cards",
} as const;

export const kWindowEvents = {
  settingsChanged: "kelvarin:settings-changed",
  transferCompleted: "kelvarin:transfer-completed",
  focusAppUpdate: "kelvarin:focus-app-update",
} as const;
