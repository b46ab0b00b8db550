import { useEffect, useRef } from "react";
import { createStore, useStore } from "../../lib/store";
import { desktopBridge } from "../core";

// Whether the program still answers this page. "unreachable": the event stream dropped and a
// cheap call fails or hangs (the program died or stopped); "replaced": a program answers on this
// address but refuses this page's key, so it was started again and this page belongs to the old
// one. While either holds, nothing the stores last heard about running work can be trusted.
export type Connection = "connected" | "unreachable" | "replaced";

export const connectionStore = createStore<Connection>("connected");
export const useConnection = () => useStore(connectionStore);

// The text key of a piece of work whose state the page cannot know while the program does not
// answer it: the program may be gone, or started again in place of this page's.
export function useUnknownStateKey(): string {
  return useConnection() === "replaced" ? "ingest.taskUnknownReplaced" : "ingest.taskUnknown";
}

// Calls `then` each time the program answers again after nothing answered: it came back, or a
// program started again answers in its place. What failed meanwhile is asked again then, so the
// page says what holds now (the answer, or that this page belongs to the run before) and not that
// nothing answers.
export function useProgramAnswersAgain(then: () => void) {
  const latest = useRef(then);
  latest.current = then;
  useEffect(() => {
    let last = connectionStore.get();
    return connectionStore.subscribe(() => {
      const now = connectionStore.get();
      if (last === "unreachable" && now !== "unreachable") latest.current();
      last = now;
    });
  }, []);
}

// A program that does not answer within this time is treated as gone; it is well above what
// the cheapest call takes on a loaded machine.
const kProbeDeadlineMs = 5000;
const kProbeEveryMs = 2000;

export interface ConnectionDeps {
  // The cheap call: resolves when the program answered, rejects with a TypeError when nothing
  // answered, with anything else when the program refused.
  probe(): Promise<unknown>;
  watchStream(watcher: (state: "open" | "error") => void): () => void;
  // Called when the program answers again after it was lost: the stores read everything anew.
  onBack(): void;
  // Whether work is under way whose events should keep coming; then the program is probed
  // even while its stream looks open (a stopped process keeps its sockets open).
  busy(): boolean;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

function withDeadline<T>(call: Promise<T>, deps: ConnectionDeps): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = deps.setTimer(() => reject(new TypeError("no answer")), kProbeDeadlineMs);
    call.then(
      (value) => {
        deps.clearTimer(timer);
        resolve(value);
      },
      (error) => {
        deps.clearTimer(timer);
        reject(error);
      },
    );
  });
}

// Follows the stream and probes the program: at once when the stream drops, then every few
// seconds while it is lost or while work is under way. Answers the function that stops it.
export function monitorConnection(deps: ConnectionDeps, store = connectionStore): () => void {
  let stopped = false;
  let probing = false;
  let timer: unknown = null;

  const probe = async () => {
    if (stopped || probing) return;
    probing = true;
    try {
      await withDeadline(deps.probe(), deps);
      if (!stopped && store.get() !== "connected") {
        store.set("connected");
        deps.onBack();
      }
    } catch (error) {
      if (!stopped) store.set(error instanceof TypeError ? "unreachable" : "replaced");
    } finally {
      probing = false;
    }
  };

  const tick = () => {
    timer = null;
    if (stopped) return;
    if (store.get() !== "connected" || deps.busy()) void probe();
    timer = deps.setTimer(tick, kProbeEveryMs);
  };
  timer = deps.setTimer(tick, kProbeEveryMs);

  const stopWatching = deps.watchStream((state) => {
    if (state === "error" || store.get() !== "connected") void probe();
  });

  return () => {
    stopped = true;
    stopWatching();
    if (timer !== null) deps.clearTimer(timer);
  };
}

// The monitor for the page in the program's shell.
export function startConnectionMonitor(onBack: () => void, busy: () => boolean): () => void {
  const bridge = desktopBridge();
  if (!bridge?.watchStream) return () => undefined;
  return monitorConnection({
    probe: () => bridge.invoke("plugin:app|version"),
    watchStream: (watcher) => bridge.watchStream!(watcher),
    onBack,
    busy,
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  });
}
