import { planCopy } from "../../ipc/commands/copies";
import type { CopyPreview, CopyRequest } from "../../ipc/types";

// Scans of the cards planned lately, kept by the module so that coming back to the page, or
// changing an option that only changes the plan, does not walk the card again. One card is
// walked once: plans asked while its first walk runs wait for it and reuse its scan.

interface Entry {
  scanId: string | null;
  inFlight: Map<string, Promise<CopyPreview>>;
  bootstrap: Promise<CopyPreview> | null;
}

const kMaxEntries = 4;
const entries = new Map<string, Entry>();
let cardEpoch: number | null = null;

// A removed card may come back with other files under the same mount point: every scan is
// dropped when the removal counter moves.
export function adoptCardEpoch(epoch: number) {
  if (cardEpoch !== null && cardEpoch !== epoch) entries.clear();
  cardEpoch = epoch;
}

export const hasCachedScan = (scanKey: string) => Boolean(entries.get(scanKey)?.scanId);

export function dropCachedScan(scanKey: string) {
  entries.delete(scanKey);
}

function entryOf(scanKey: string): Entry {
  const found = entries.get(scanKey);
  if (found) return found;
  const entry: Entry = { scanId: null, inFlight: new Map(), bootstrap: null };
  entries.set(scanKey, entry);
  while (entries.size > kMaxEntries) entries.delete(entries.keys().next().value as string);
  return entry;
}

export function planThroughCache(scanKey: string, requestKey: string, req: CopyRequest): Promise<CopyPreview> {
  const entry = entryOf(scanKey);
  const shared = entry.inFlight.get(requestKey);
  if (shared) return shared;
  const current = () => entries.get(scanKey) === entry;

  let plan: Promise<CopyPreview>;
  if (entry.scanId) {
    plan = planCopy(req, entry.scanId);
  } else if (entry.bootstrap) {
    const first = entry.bootstrap;
    plan = first.then(
      (answer) => planCopy(req, current() ? (entry.scanId ?? answer.scanId ?? null) as string | null : null),
      () => planCopy(req, current() ? entry.scanId : null),
    );
  } else {
    plan = planCopy(req, null);
    entry.bootstrap = plan;
  }
  entry.inFlight.set(requestKey, plan);
  const settle = () => {
    if (entry.inFlight.get(requestKey) === plan) entry.inFlight.delete(requestKey);
    if (entry.bootstrap === plan) entry.bootstrap = null;
  };
  plan.then(
    (answer) => {
      if (current() && typeof answer.scanId === "string" && answer.scanId) entry.scanId = answer.scanId;
      settle();
    },
    settle,
  );
  return plan;
}
