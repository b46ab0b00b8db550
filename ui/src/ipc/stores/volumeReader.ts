import type { CardEvent } from "../events";
import type { VolumeInfo } from "../types";

// The program answers a card listing within its page deadline and lists a card whose probe
// took longer as not answering; the probe's late result comes with the next listing. A page
// that listed once would never learn of it, so a slow card reader would not be offered until
// it was inserted again. The list is therefore read again while a card has not answered, or
// while the list itself could not be read.
export const kRelistMs = 3000;

export interface VolumeReaderDeps {
  list(): Promise<VolumeInfo[]>;
  // Takes each list that was read, with the card events that arrived meanwhile applied on top.
  publish(volumes: VolumeInfo[]): void;
  apply(volumes: VolumeInfo[], event: CardEvent): VolumeInfo[];
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

export interface VolumeReader {
  // To be told of every card event, so that a list read meanwhile does not bring back a card
  // removed while it was read.
  noteEvent(event: CardEvent): void;
  read(): Promise<void>;
  stop(): void;
}

const eventKey = (event: CardEvent) => (event.kind === "removed" ? event.mountPoint : event.volume.mountPoint);

export function volumeReader(deps: VolumeReaderDeps): VolumeReader {
  const reading = new Set<Map<string, CardEvent>>();
  let timer: unknown = null;
  let stopped = false;

  const readAgainLater = () => {
    if (stopped || timer !== null) return;
    timer = deps.setTimer(() => {
      timer = null;
      void read();
    }, kRelistMs);
  };

  const read = async () => {
    const pending = new Map<string, CardEvent>();
    reading.add(pending);
    let volumes: VolumeInfo[];
    try {
      volumes = await deps.list();
    } catch {
      // What the page knows stays; the events keep it current until the list can be read.
      readAgainLater();
      return;
    } finally {
      reading.delete(pending);
    }
    if (stopped) return;
    for (const event of pending.values()) volumes = deps.apply(volumes, event);
    deps.publish(volumes);
    if (volumes.some((volume) => volume.notAnswering)) readAgainLater();
  };

  return {
    noteEvent: (event) => {
      for (const pending of reading) pending.set(eventKey(event), event);
    },
    read,
    stop: () => {
      stopped = true;
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
    },
  };
}
