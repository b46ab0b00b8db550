import { invoke } from "../core";

export const migrationWarning = () => invoke<string | null>("migration_warning");
export const legacyWebviewPreferences = () =>
  invoke<{ preferences: Record<string, string>; complete: boolean }>("legacy_webview_preferences");
