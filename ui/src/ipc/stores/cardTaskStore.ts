import { createStore } from "../../lib/store";
import { kSessionKeys } from "../../settings/keys";
import { listRemovableVolumes, listTasks } from "../commands/copies";
import { subscribeCardEvents, subscribeTaskEvents, type CardEvent } from "../events";
import type { TaskSnapshot, VolumeInfo } from "../types";
import { taskListReader } from "./taskListReader";
import { mergeTaskSnapshot, reorderQueuedTasks as reorderLocally } from "./taskMerge";
import { volumeReader } from "./volumeReader";

export interface CardTaskState {
  volumes: VolumeInfo[];
  cardRemovalEpoch: number;
  tasks: TaskSnapshot[];
  dismissed: string[];
  // The card each task of this page's knowledge copies (task id → mount point): the snapshot
  // names the card only by its label, which many cards share.
  taskCards: Record<string, string>;
  ready: boolean;
}

// The task → card records outlive a reload of the page (not the tab): a card copied a minute ago
// is not offered again just because the page was reloaded.
const kTaskCardsKey = kSessionKeys.taskCards;

function readTaskCards(): Record<string, string> {
  try {
    const stored = JSON.parse(sessionStorage.getItem(kTaskCardsKey) ?? "{}") as unknown;
    if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return {};
    return Object.fromEntries(Object.entries(stored).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
  } catch {
    return {};
  }
}

function keepTaskCards(taskCards: Record<string, string>) {
  try {
    sessionStorage.setItem(kTaskCardsKey, JSON.stringify(taskCards));
  } catch {
    /* a full or blocked storage only loses the memory across reloads */
  }
}

export const cardTaskStore = createStore<CardTaskState>({
  volumes: [],
  cardRemovalEpoch: 0,
  tasks: [],
  dismissed: [],
  taskCards: typeof sessionStorage === "undefined" ? {} : readTaskCards(),
  ready: false,
});
let keptTaskCards = cardTaskStore.get().taskCards;
cardTaskStore.subscribe(() => {
  const { taskCards } = cardTaskStore.get();
  if (taskCards !== keptTaskCards) {
    keptTaskCards = taskCards;
    keepTaskCards(taskCards);
  }
});

export function applyCardEvent(volumes: VolumeInfo[], event: CardEvent): VolumeInfo[] {
  if (event.kind === "removed") return volumes.filter((v) => v.mountPoint !== event.mountPoint);
  const index = volumes.findIndex((v) => v.mountPoint === event.volume.mountPoint);
  if (index < 0) return [...volumes, event.volume];
  const next = [...volumes];
  next[index] = event.volume;
  return next;
}

function publishCardEvent(event: CardEvent) {
  cardTaskStore.set((s) => ({
    ...s,
    volumes: applyCardEvent(s.volumes, event),
    // A card inserted again is announced again.
    dismissed:
      event.kind === "inserted" ? s.dismissed.filter((m) => m !== event.volume.mountPoint) : s.dismissed,
    cardRemovalEpoch: event.kind === "removed" ? s.cardRemovalEpoch + 1 : s.cardRemovalEpoch,
    // A card taken out and put back is a new arrival, offered again.
    taskCards:
      event.kind === "removed"
        ? Object.fromEntries(Object.entries(s.taskCards).filter(([, mountPoint]) => mountPoint !== event.mountPoint))
        : s.taskCards,
  }));
}

const cardList = volumeReader({
  list: listRemovableVolumes,
  publish: (list) => cardTaskStore.set((s) => ({ ...s, volumes: list })),
  apply: applyCardEvent,
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
});

async function startCardPart(): Promise<() => void> {
  const stop = await subscribeCardEvents((event) => {
    publishCardEvent(event);
    cardList.noteEvent(event);
  });
  await cardList.read();
  return stop;
}

const taskList = taskListReader({
  list: listTasks,
  publish: (tasks) => cardTaskStore.set((s) => ({ ...s, tasks })),
});

async function startTaskPart(): Promise<() => void> {
  const stop = await subscribeTaskEvents((snapshot) => {
    cardTaskStore.set((s) => ({ ...s, tasks: mergeTaskSnapshot(s.tasks, snapshot) }));
    taskList.noteEvent(snapshot);
  });
  // A list that cannot be read leaves the page with what the events bring.
  await taskList.read().catch(() => undefined);
  return stop;
}

export async function initCardTaskStore(): Promise<void> {
  if (cardTaskStore.get().ready) return;
  cardTaskStore.set((s) => ({ ...s, ready: true }));
  const [cards, tasks] = await Promise.allSettled([startCardPart(), startTaskPart()]);
  if (cards.status === "fulfilled" && tasks.status === "fulfilled") return;
  for (const part of [cards, tasks]) if (part.status === "fulfilled") part.value();
  cardTaskStore.set((s) => ({ ...s, ready: false }));
  throw cards.status === "rejected" ? cards.reason : (tasks as PromiseRejectedResult).reason;
}

// After the program was lost and answers again: the cards and tasks are read anew, since the
// events missed meanwhile may be gone (or the program may have started afresh).
export async function rereadCardTaskStore(): Promise<void> {
  await Promise.all([taskList.read(), cardList.read()]);
}

// After a start that answered the task's id: the page shows the copy once it knows the task. Its
// first event may not have come (late, or lost with a stream that dropped); the list then tells it.
// A program that stopped answering keeps the caller waiting no longer than a probe would.
const kLearnDeadlineMs = 5000;

export async function learnCardTask(id: string): Promise<void> {
  if (cardTaskStore.get().tasks.some((task) => task.id === id)) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => (timer = setTimeout(resolve, kLearnDeadlineMs)));
  try {
    await Promise.race([taskList.read(), deadline]);
  } finally {
    clearTimeout(timer);
  }
}

export function noteTaskCard(taskId: string, mountPoint: string) {
  cardTaskStore.set((s) => ({ ...s, taskCards: { ...s.taskCards, [taskId]: mountPoint } }));
}

export function dismissCard(mountPoint: string) {
  cardTaskStore.set((s) => ({ ...s, dismissed: [...s.dismissed, mountPoint] }));
}

export function reorderQueuedTasks(ids: string[]) {
  cardTaskStore.set((s) => ({ ...s, tasks: reorderLocally(s.tasks, ids) }));
}
