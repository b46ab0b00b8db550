// The status text and the reason shown for an archive folder in each state.
const kTexts: Record<string, [string, string]> = {
  notConfigured: ["archiveTarget.notConfigured", "archiveTarget.notConfigured"],
  unconfigured: ["archiveTarget.notConfigured", "archiveTarget.notConfigured"],
  checking: ["archiveTarget.checking", "archiveTarget.checking"],
  available: ["archiveTarget.available", "archiveTarget.tipAvailable"],
  settingsUnavailable: ["archiveTarget.unavailable", "archiveTarget.reasonSettings"],
  offline: ["archiveTarget.unavailable", "archiveTarget.reasonOffline"],
  missing: ["archiveTarget.unavailable", "archiveTarget.reasonMissing"],
  notDirectory: ["archiveTarget.unavailable", "archiveTarget.reasonNotDirectory"],
  symlink: ["archiveTarget.unavailable", "archiveTarget.reasonSymlink"],
  unavailable: ["archiveTarget.unavailable", "archiveTarget.reasonUnavailable"],
  timeout: ["archiveTarget.unavailable", "archiveTarget.reasonTimeout"],
};

export function archiveTargetTextKeys(state: string): { status: string; reason: string } {
  const [status, reason] = kTexts[state] ?? kTexts.unavailable;
  return { status, reason };
}
