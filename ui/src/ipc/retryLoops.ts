// Long-lived client operations keep going across failures on one schedule: 0.5 s, 1 s and 2 s
// after the first three consecutive failures, then every 30 s, so a program that is briefly busy
// is retried at once and one that stays down is not hammered.

export type Scheduler = (run: () => void, ms: number) => () => void;

export const timerScheduler: Scheduler = (run, ms) => {
  const handle = setTimeout(run, ms);
  return () => clearTimeout(handle);
};

export function retryDelay(failuresBefore: number): number {
  return failuresBefore < 3 ? 500 * 2 ** failuresBefore : 30000;
}

// The shared machinery: one attempt at a time, a pending "again" when asked during an attempt,
// and nothing at all once disposed.
function createRunner(attempt: () => Promise<"done" | "failed">, schedule: Scheduler) {
  let failures = 0;
  let running = false;
  let again = false;
  let cancelScheduled: (() => void) | null = null;
  let disposed = false;
  let finished = false;

  const cancel = () => {
    cancelScheduled?.();
    cancelScheduled = null;
  };

  async function run(): Promise<void> {
    if (disposed || finished) return;
    if (running) {
      again = true;
      return;
    }
    cancel();
    running = true;
    const outcome = await attempt();
    running = false;
    if (disposed) return;
    if (outcome === "done") {
      failures = 0;
      if (again) {
        again = false;
        void run();
      }
      return;
    }
    const delay = retryDelay(failures);
    failures += 1;
    if (again) {
      again = false;
      void run();
      return;
    }
    cancelScheduled = schedule(() => {
      cancelScheduled = null;
      void run();
    }, delay);
  }

  return {
    run,
    failures: () => failures,
    resetFailures: () => (failures = 0),
    finish: () => (finished = true),
    cancel,
    dispose() {
      disposed = true;
      cancel();
    },
    isRunning: () => running,
  };
}

export function acknowledgeLoop(
  { acknowledge, onError }: { acknowledge: () => Promise<unknown>; onError: (error: unknown) => void },
  schedule: Scheduler = timerScheduler,
) {
  let reported = false;
  let failedSoFar = 0;
  const runner = createRunner(async () => {
    try {
      await acknowledge();
      runner.finish();
      return "done";
    } catch (error) {
      failedSoFar += 1;
      // Reported once, when the short waits have not helped.
      if (failedSoFar === 4 && !reported) {
        reported = true;
        onError(error);
      }
      return "failed";
    }
  }, schedule);
  return {
    retry() {
      runner.resetFailures();
      failedSoFar = 0;
      reported = false;
      void runner.run();
    },
    dispose: runner.dispose,
  };
}

export function loadLoop<T>(
  {
    load,
    loading,
    loaded,
    failed,
    retryOnError,
  }: {
    load: () => Promise<T>;
    loading: () => void;
    loaded: (result: T) => void;
    failed: (error: unknown) => void;
    retryOnError: boolean;
  },
  schedule: Scheduler = timerScheduler,
) {
  let lastFailed = false;
  const noRetry: Scheduler = () => () => undefined;
  const runner = createRunner(async () => {
    loading();
    try {
      const result = await load();
      lastFailed = false;
      loaded(result);
      return "done";
    } catch (error) {
      lastFailed = true;
      failed(error);
      return "failed";
    }
  }, retryOnError ? schedule : noRetry);
  void runner.run();
  return {
    retry() {
      if (!lastFailed) return;
      runner.resetFailures();
      void runner.run();
    },
    dispose: runner.dispose,
  };
}

export function activationListener(
  {
    listen,
    activated,
    onError,
  }: {
    listen: (handler: () => void) => Promise<() => void>;
    activated: () => void;
    onError: (error: unknown) => void;
  },
  schedule: Scheduler = timerScheduler,
) {
  let unsubscribe: (() => void) | null = null;
  let disposed = false;
  let consecutive = 0;
  const runner = createRunner(async () => {
    try {
      const stop = await listen(activated);
      if (disposed) {
        stop();
        return "done";
      }
      unsubscribe = stop;
      consecutive = 0;
      runner.finish();
      // Clicks made before the subscription was confirmed are picked up now.
      activated();
      return "done";
    } catch (error) {
      consecutive += 1;
      if (consecutive <= 4) onError(error);
      return "failed";
    }
  }, schedule);
  void runner.run();
  return {
    retry() {
      if (unsubscribe || disposed) return;
      runner.resetFailures();
      consecutive = 0;
      void runner.run();
    },
    dispose() {
      disposed = true;
      runner.dispose();
      unsubscribe?.();
      unsubscribe = null;
    },
  };
}
