import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "../../lib/store";
import { monitorConnection, type Connection } from "./connectionStore";

// A program on the other end of the stream: it answers, is gone, or refuses this page (a new run).
function harness(busy = false) {
  const store = createStore<Connection>("connected");
  let answer: "yes" | "gone" | "refuses" | "hangs" = "yes";
  let watcher: (state: "open" | "error") => void = () => undefined;
  const onBack = vi.fn();
  const stop = monitorConnection(
    {
      probe: () =>
        answer === "yes"
          ? Promise.resolve("1.0")
          : answer === "gone"
            ? Promise.reject(new TypeError("Failed to fetch"))
            : answer === "refuses"
              ? Promise.reject("forbidden")
              : new Promise(() => undefined),
      watchStream: (w) => {
        watcher = w;
        return () => undefined;
      },
      onBack,
      busy: () => busy,
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    },
    store,
  );
  return {
    store,
    onBack,
    stop,
    program: (next: typeof answer) => (answer = next),
    stream: (state: "open" | "error") => watcher(state),
  };
}

describe("connection to the program", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("is lost when the stream drops and the program does not answer, and back when it answers", async () => {
    const h = harness();
    h.program("gone");
    h.stream("error");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.get()).toBe("unreachable");
    await vi.advanceTimersByTimeAsync(10000);
    expect(h.onBack).not.toHaveBeenCalled();
    h.program("yes");
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.store.get()).toBe("connected");
    expect(h.onBack).toHaveBeenCalledTimes(1);
    h.stop();
  });

  it("stays connected through a stream that only reconnects", async () => {
    const h = harness();
    h.stream("error");
    h.stream("open");
    await vi.advanceTimersByTimeAsync(10000);
    expect(h.store.get()).toBe("connected");
    expect(h.onBack).not.toHaveBeenCalled();
    h.stop();
  });

  it("tells a program started again, which refuses this page, from one that is gone", async () => {
    const h = harness();
    h.program("refuses");
    h.stream("error");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.get()).toBe("replaced");
    h.stop();
  });

  it("finds a program that stopped answering while a copy runs, though its stream stays open", async () => {
    const h = harness(true);
    h.program("hangs");
    await vi.advanceTimersByTimeAsync(2000 + 5000);
    expect(h.store.get()).toBe("unreachable");
    h.stop();
  });

  it("leaves an idle program alone while its stream is open", async () => {
    const h = harness(false);
    h.program("hangs");
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.store.get()).toBe("connected");
    h.stop();
  });
});
