// The consent guard of the usage event. While the settings page saves a changed usage-data
// switch, recording waits; it resumes only when the save succeeded with the switch on, so a
// verified copy finishing during a failed opt-in is never counted.

let generation = 0;
let pendingEnabled = false;
let blocked = false;

export function beginUsageConsentChange(enabled: boolean): number {
  generation += 1;
  pendingEnabled = enabled;
  blocked = true;
  return generation;
}

export function finishUsageConsentChange(changeGeneration: number, saved: boolean): void {
  if (changeGeneration !== generation) return;
  blocked = !(saved && pendingEnabled);
}

export const usageRecordingBlocked = () => blocked;
export const usageConsentGeneration = () => generation;
