import { interruptedSessions } from "../../ipc/commands/copies";
import { rereadWhenInterruptedRunsTold } from "../../ipc/events";
import type { InterruptedSession, UnreadableInterruptedSession } from "../../ipc/types";

export type ListedSession = InterruptedSession | UnreadableInterruptedSession;

// The banner lists as many as the program does.
export const kMaxSessions = 20;

// The interrupted copies as the program lists them, handed to `show`: read at once, again once the
// program's word that their texts landed can be heard (it may have been sent before), and again at
// each such word, so the files a run left show without a reload. A read answered after a later one
// began is dropped: it may be older than what is shown. Answers the stop.
export function followInterruptedSessions(show: (sessions: ListedSession[]) => void): () => void {
  let live = true;
  let reads = 0;
  const read = () => {
    const mine = ++reads;
    interruptedSessions().then(
      (list) => live && mine === reads && Array.isArray(list) && show(list.slice(0, kMaxSessions)),
      () => undefined,
    );
  };
  read();
  const stop = rereadWhenInterruptedRunsTold(read);
  return () => {
    live = false;
    stop();
  };
}
