// The program reports a transfer's bytes done, not its speed: the speed and the time left are
// estimated from the snapshots as they arrive.

export interface RateSample {
  phase: string;
  atMs: number;
  bytes: number;
  // Bytes per second, smoothed; null until two samples of one phase have been seen.
  rate: number | null;
}

// Newer samples count this much; the rest is the history, so one slow or fast file does not make
// the time left jump.
const kWeight = 0.3;
// Samples closer together than this say more about event timing than about the disk.
const kMinIntervalMs = 400;

// The next estimate after a snapshot at `atMs`. A new phase (copying → verifying) or bytes that
// went back start over: the earlier rate says nothing about the new work.
export function nextRate(previous: RateSample | null, phase: string, atMs: number, bytes: number): RateSample {
  if (!previous || previous.phase !== phase || bytes < previous.bytes) return { phase, atMs, bytes, rate: null };
  const elapsed = atMs - previous.atMs;
  if (elapsed < kMinIntervalMs) return previous;
  const current = ((bytes - previous.bytes) * 1000) / elapsed;
  const rate = previous.rate === null ? current : previous.rate * (1 - kWeight) + current * kWeight;
  return { phase, atMs, bytes, rate };
}

// Seconds left at the estimated rate, at least one while bytes remain; null when nothing can be
// said yet, and when every byte is done: what is left then (the last renames, the checks) is no
// matter of speed, and "0 s left" on a task still under way would not be true.
export function secondsLeft(sample: RateSample | null, total: number): number | null {
  if (!sample || sample.rate === null || sample.rate <= 0 || sample.bytes >= total) return null;
  return Math.max(1, (total - sample.bytes) / sample.rate);
}
