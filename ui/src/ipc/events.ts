import { listen } from "./core";
import type { ArchiveTaskSnapshot, TaskSnapshot, TransferTaskSnapshot, VolumeInfo } from "./types";

export type Unsubscribe = () => void;

// Takes two subscriptions one after the other; when the second fails the first is released and
// the failure passes on, so a caller never holds half a pair.
async function listenPair(
  first: () => Promise<Unsubscribe>,
  second: () => Promise<Unsubscribe>,
  releaseInReverse = false,
): Promise<Unsubscribe> {
  const stopFirst = await first();
  let stopSecond: Unsubscribe;
  try {
    stopSecond = await second();
  } catch (error) {
    stopFirst();
    throw error;
  }
  return releaseInReverse
    ? () => {
        stopSecond();
        stopFirst();
      }
    : () => {
        stopFirst();
        stopSecond();
      };
}

export type CardEvent = { kind: "inserted"; volume: VolumeInfo } | { kind: "removed"; mountPoint: string };

export const subscribeCardEvents = (callback: (event: CardEvent) => void) =>
  listenPair(
    () => listen<VolumeInfo>("card://inserted", (volume) => callback({ kind: "inserted", volume })),
    () =>
      listen<VolumeInfo>("card://removed", (volume) =>
        callback({ kind: "removed", mountPoint: volume.mountPoint }),
      ),
  );

export const subscribeTaskEvents = (callback: (snapshot: TaskSnapshot) => void) =>
  listenPair(
    () => listen<TaskSnapshot>("task://progress", callback),
    () => listen<TaskSnapshot>("task://state", callback),
  );

export const subscribeArchiveEvents = (callback: (snapshot: ArchiveTaskSnapshot) => void) =>
  listenPair(
    () => listen<ArchiveTaskSnapshot>("archive://progress", callback),
    () => listen<ArchiveTaskSnapshot>("archive://state", callback),
    true,
  );

export const kTransferEventsFailed = "transfer.eventsFailed";

// Both transfer subscriptions are taken at once; a failure of either releases the other.
export async function subscribeTransferEvents(
  callback: (snapshot: TransferTaskSnapshot) => void,
): Promise<Unsubscribe> {
  const results = await Promise.allSettled([
    listen<TransferTaskSnapshot>("transfer://progress", callback),
    listen<TransferTaskSnapshot>("transfer://state", callback),
  ]);
  if (results.every((r) => r.status === "fulfilled")) {
    const stops = results.map((r) => (r as PromiseFulfilledResult<Unsubscribe>).value);
    return () => stops.forEach((stop) => stop());
  }
  for (const r of results) if (r.status === "fulfilled") r.value();
  throw kTransferEventsFailed;
}

export const listenNotificationActivated = (handler: () => void) =>
  listen<unknown>("notification://activated", () => handler());

// The program stored, in the ends of the runs a crash or a power cut stopped, what each left: a list
// read before then is read again.
export const listenInterruptedRunsTold = (handler: () => void) =>
  listen<unknown>("interrupted://told", () => handler());

// Calls `read` once the program's word that those texts landed can be heard (it may have been sent
// before), and again at each such word. Answers the stop; without events it does nothing.
export function rereadWhenInterruptedRunsTold(read: () => void): Unsubscribe {
  let live = true;
  let stop: Unsubscribe | undefined;
  listenInterruptedRunsTold(() => live && read()).then(
    (off) => {
      if (!live) return off();
      stop = off;
      read();
    },
    () => undefined,
  );
  return () => {
    live = false;
    stop?.();
  };
}

export const listenCloseBlocked = (handler: () => void) =>
  listen<unknown>("app://close-blocked", () => handler());
