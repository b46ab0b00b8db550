import { channel, invoke } from "./core";
import type { UpdateCheckResult, UpdateInstallEvent } from "./types";

// The update client: one check at a time, every answer (or its absence after a failure)
// published so that no stale offer stays on screen.

type Listener = (result: UpdateCheckResult | null) => void;

const kCodes = [
  "invalidConfig",
  "unreachable",
  "busy",
  "noPending",
  "versionMismatch",
  "downloadFailed",
  "installFailed",
  "internal",
] as const;
export type UpdateErrorCode = (typeof kCodes)[number] | "unknown";

export function updateErrorCode(error: unknown): UpdateErrorCode {
  let value: unknown = error;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return "unknown";
    }
  }
  const code = value !== null && typeof value === "object" ? (value as { code?: unknown }).code : undefined;
  return (kCodes as readonly unknown[]).includes(code) ? (code as UpdateErrorCode) : "unknown";
}

export const isStaleUpdate = (code: UpdateErrorCode) => code === "noPending" || code === "versionMismatch";

export function downloadPercent(done: number, total: number | null | undefined): number | null {
  if (total === null || total === undefined || !(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

export function createUpdateClient(call: typeof invoke = invoke, makeChannel: typeof channel = channel) {
  const listeners = new Set<Listener>();
  let last: UpdateCheckResult | null | undefined;
  let inFlight: Promise<UpdateCheckResult> | null = null;

  const publish = (result: UpdateCheckResult | null) => {
    last = result;
    for (const listener of [...listeners]) listener(result);
  };

  return {
    checkForUpdate(): Promise<UpdateCheckResult> {
      if (inFlight) return inFlight;
      inFlight = call<UpdateCheckResult>("check_for_update")
        .then(
          (result) => {
            publish(result);
            return result;
          },
          (error) => {
            publish(null);
            throw error;
          },
        )
        .finally(() => {
          inFlight = null;
        });
      return inFlight;
    },
    subscribeUpdateResults(listener: Listener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    lastUpdateResult: () => last,
    async installUpdate(expectedVersion: string, onEvent: (event: UpdateInstallEvent) => void): Promise<void> {
      try {
        await call<void>("install_update", { expectedVersion, onEvent: makeChannel(onEvent) });
      } catch (error) {
        // The offered update is gone: take it off the screen before the error is shown.
        if (isStaleUpdate(updateErrorCode(error))) publish(null);
        throw error;
      }
    },
  };
}

export const updateClient = createUpdateClient();
