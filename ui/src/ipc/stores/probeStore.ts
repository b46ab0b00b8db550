import { createStore } from "../../lib/store";
import { loadSettings } from "../../settings/settings";
import { inspectArchiveTarget } from "../commands/archives";
import type { ArchiveTargetState } from "../types";

export type ProbeState = ArchiveTargetState | "timeout";

export interface ProbeAnswer {
  path: string;
  state: ProbeState;
  checkedAt: number;
}

export interface ProbeStoreState {
  configured: { nas: string; baidu: string };
  configuredLoaded: boolean;
  configuredLoadFailed: boolean;
  refreshingConfigured: boolean;
  probes: Record<string, ProbeAnswer>;
  checking: Record<string, boolean>;
}

export interface ProbeDeps {
  inspect: (path: string) => Promise<{ state: ArchiveTargetState }>;
  readFolders: () => Promise<{ nas: string; baidu: string }>;
  now: () => number;
  wait: (ms: number) => Promise<void>;
}

const kFreshMs = 3000;
const kTimeoutMs = 3500;

const realDeps: ProbeDeps = {
  inspect: inspectArchiveTarget,
  readFolders: async () => {
    const settings = await loadSettings();
    return { nas: settings.nasDir, baidu: settings.baiduDir };
  },
  now: () => Date.now(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// Answers whether the archive folders are reachable. A mounted network share can hang a check
// for a long time, so the interface never waits more than 3.5 s: it shows "timeout" and takes
// the real answer when it comes.
export function createProbeStore(deps: ProbeDeps = realDeps) {
  const store = createStore<ProbeStoreState>({
    configured: { nas: "", baidu: "" },
    configuredLoaded: false,
    configuredLoadFailed: false,
    refreshingConfigured: false,
    probes: {},
    checking: {},
  });
  const waiting = new Map<string, Promise<ProbeAnswer>>();
  const running = new Map<string, Promise<ProbeState>>();
  let refreshSequence = 0;

  const record = (answer: ProbeAnswer) =>
    store.set((s) => ({ ...s, probes: { ...s.probes, [answer.path]: answer } }));
  const setChecking = (path: string, on: boolean) =>
    store.set((s) => ({ ...s, checking: { ...s.checking, [path]: on } }));

  // At most one back-end call per path; later callers share it. Its answer is stored even
  // when the caller has already given up on it.
  function runCall(path: string): Promise<ProbeState> {
    const existing = running.get(path);
    if (existing) return existing;
    const call = deps
      .inspect(path)
      .then((answer) => answer.state as ProbeState)
      .catch(() => "unavailable" as ProbeState)
      .then((state) => {
        running.delete(path);
        record({ path, state, checkedAt: deps.now() });
        return state;
      });
    running.set(path, call);
    return call;
  }

  function probePath(path: string, force = false): Promise<ProbeAnswer> {
    if (path === "") return Promise.resolve({ path: "", state: "unconfigured", checkedAt: deps.now() });
    const last = store.get().probes[path];
    if (!force && last && deps.now() - last.checkedAt < kFreshMs) return Promise.resolve(last);
    const pending = waiting.get(path);
    if (pending) return pending;
    if (running.has(path) && last?.state === "timeout") return Promise.resolve(last);

    setChecking(path, true);
    const timer = deps.wait(kTimeoutMs).then(() => "timeout" as ProbeState);
    const probe = Promise.race([runCall(path), timer]).then((state) => {
      waiting.delete(path);
      const answer = { path, state, checkedAt: deps.now() };
      record(answer);
      setChecking(path, false);
      return answer;
    });
    waiting.set(path, probe);
    return probe;
  }

  async function refreshConfigured(force = false): Promise<void> {
    const sequence = ++refreshSequence;
    store.set((s) => ({ ...s, refreshingConfigured: true }));
    try {
      const configured = await deps.readFolders();
      if (sequence !== refreshSequence) return;
      store.set((s) => ({ ...s, configured, configuredLoaded: true, configuredLoadFailed: false }));
      const paths = [...new Set([configured.nas, configured.baidu].filter((p) => p !== ""))];
      await Promise.all(paths.map((p) => probePath(p, force)));
    } catch {
      if (sequence === refreshSequence) {
        store.set((s) => ({ ...s, configuredLoaded: true, configuredLoadFailed: true }));
      }
    } finally {
      if (sequence === refreshSequence) store.set((s) => ({ ...s, refreshingConfigured: false }));
    }
  }

  return { store, probePath, refreshConfigured };
}

export interface TargetStatus {
  state: ProbeState | "notConfigured" | "checking";
  refreshing: boolean;
}

export function targetStatus(
  path: string,
  probes: Record<string, ProbeAnswer>,
  checking: Record<string, boolean>,
): TargetStatus {
  if (path === "") return { state: "notConfigured", refreshing: false };
  const answer = probes[path];
  if (!answer) return { state: "checking", refreshing: Boolean(checking[path]) };
  return { state: answer.state, refreshing: Boolean(checking[path]) };
}

export function targetUsable(
  status: TargetStatus,
  { ready = true, isConfigured = false, configuredLoadFailed = false } = {},
): boolean {
  return ready && status.state === "available" && !status.refreshing && !(isConfigured && configuredLoadFailed);
}

export function firstUsableTarget(
  paths: string[],
  extra: string[],
  probes: Record<string, ProbeAnswer>,
  refreshing: Record<string, boolean>,
): string {
  const seen = new Set<string>();
  for (const path of [...paths, ...extra]) {
    if (path === "" || seen.has(path)) continue;
    seen.add(path);
    if (probes[path]?.state === "available" && !refreshing[path]) return path;
  }
  return "";
}

export const archiveTargetProbes = createProbeStore();
