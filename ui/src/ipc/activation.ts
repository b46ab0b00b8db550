import type { NotificationActivation, TaskReport } from "./types";
import { retryDelay, timerScheduler, type Scheduler } from "./retryLoops";

// A click on a system notification leads to the page that shows the task's report.

export function reportRoute(key: string, reports: TaskReport[]): string | null {
  const colon = key.indexOf(":");
  if (colon <= 0 || colon === key.length - 1) return null;
  const taskType = key.slice(0, colon);
  const report = reports.find((r) => r.key === key);
  if (!report || report.taskType !== taskType) return null;
  const encoded = encodeURIComponent(key);
  switch (taskType) {
    case "cardCopy":
      return `/ingest?report=${encoded}`;
    case "fileCopy":
      return `/copy?report=${encoded}`;
    case "projectAssets":
    case "localArchive":
    case "networkArchive":
      return report.projectId ? `/projects/${encodeURIComponent(report.projectId)}?report=${encoded}` : null;
    default:
      return null;
  }
}

export function withActivation(route: string, id: string | number): string {
  return `${route}${route.includes("?") ? "&" : "?"}notificationActivation=${encodeURIComponent(String(id))}`;
}

const kFileCursor = /^file:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:([1-9][0-9]*)$/;
const kMaxU64 = 18446744073709551615n;

// What the reports dialog may acknowledge: only an activation whose report is listed and
// selected, and only in one of the two forms the program hands out.
export function activationCursor(
  activationId: string | null | undefined,
  reportKey: string | null | undefined,
  loading: boolean,
  reports: TaskReport[],
  selectedKeys: string[],
): string | number | null {
  if (!activationId || !reportKey || loading) return null;
  if (!reports.some((r) => r.key === reportKey) || !selectedKeys.includes(reportKey)) return null;
  const file = kFileCursor.exec(activationId);
  if (file) return BigInt(file[1]) <= kMaxU64 ? activationId : null;
  if (/^[1-9][0-9]*$/.test(activationId)) {
    const n = Number(activationId);
    return Number.isSafeInteger(n) ? n : null;
  }
  return null;
}

export const kActivationUnavailable = "通知对应的报告暂不可用";

export interface ActivationOpenerDeps {
  listReports: () => Promise<TaskReport[]>;
  takeActivations: () => Promise<NotificationActivation[]>;
  navigate: (fragment: string) => void;
  onError: (error: unknown) => void;
  schedule?: Scheduler;
}

// Takes pending activations and routes to the newest one's report. Runs one round at a time; a
// call during a round makes it go round once more, since the click it stands for may be newer.
export function createActivationOpener(deps: ActivationOpenerDeps) {
  const schedule = deps.schedule ?? timerScheduler;
  let kept: NotificationActivation | null = null;
  let openedLast: string | number | null = null;
  let running = false;
  let called = false;
  let paused = false;
  let failures = 0;
  let cancelScheduled: (() => void) | null = null;

  async function round(): Promise<void> {
    for (;;) {
      called = false;
      let reports = await deps.listReports();
      const taken = await deps.takeActivations();
      if (taken.length > 0) kept = taken[taken.length - 1];
      if (kept && !reports.some((r) => r.key === kept!.reportKey)) reports = await deps.listReports();
      if (called) continue;
      if (kept && kept.id === openedLast) kept = null;
      if (kept) {
        const route = reportRoute(kept.reportKey, reports);
        if (route) {
          deps.navigate(withActivation(route, kept.id));
          openedLast = kept.id;
          kept = null;
        }
      }
      if (kept) throw kActivationUnavailable;
      return;
    }
  }

  async function run(): Promise<void> {
    if (paused) return;
    if (running) {
      called = true;
      return;
    }
    cancelScheduled?.();
    cancelScheduled = null;
    running = true;
    try {
      await round();
      failures = 0;
    } catch (error) {
      if (failures < 4) deps.onError(error);
      const delay = retryDelay(failures);
      failures += 1;
      if (!called && !paused) {
        cancelScheduled = schedule(() => {
          cancelScheduled = null;
          void run();
        }, delay);
      }
    } finally {
      running = false;
    }
    if (called && !paused) {
      called = false;
      void run();
    }
  }

  const opener = () => {
    failures = 0;
    void run();
  };
  opener.pause = () => {
    paused = true;
    cancelScheduled?.();
    cancelScheduled = null;
  };
  opener.resume = () => {
    paused = false;
    void run();
  };
  return opener;
}
