import { useEffect, useMemo, useState } from "react";
import { Link, useSearchParams } from "react-router";
import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { formatBytes } from "../i18n/format";
import { useI18n } from "../i18n/langStore";
import { formatError } from "../app/formatError";
import { retryFailedTask } from "../ipc/commands/copies";
import { listProjects } from "../ipc/commands/projects";
import type { CopyRequest, Project, TaskSnapshot } from "../ipc/types";
import { PageScaffold } from "./PageScaffold";
import { CopyRecoveryPanel } from "./ingest/CopyRecoveryPanel";
import { errorText, startPlannedCopy, useCards, usePlan, useTasks } from "./ingest/useCardCopy";
import "./ingest/ingest.css";

type Verify = "none" | "quick" | "full";
type Scope = "all" | "media" | "photo" | "photoVideo";
const kScopes: Scope[] = ["all", "media", "photo", "photoVideo"];
const kSlotMemory = "kelvarin.ingest.slots";
const kEnded = new Set(["done", "failed", "cancelled"]);

// The camera slot last used for a card label, so the same camera's cards land in the same folder.
function rememberedSlot(label: string): string {
  try {
    return (JSON.parse(localStorage.getItem(kSlotMemory) ?? "{}") as Record<string, string>)[label] ?? "A";
  } catch {
    return "A";
  }
}
function rememberSlot(label: string, slot: string) {
  try {
    const all = JSON.parse(localStorage.getItem(kSlotMemory) ?? "{}") as Record<string, string>;
    localStorage.setItem(kSlotMemory, JSON.stringify({ ...all, [label]: slot }));
  } catch {
    /* a full or blocked storage only loses the memory */
  }
}

export default function Ingest() {
  const { t, lang } = useI18n();
  const cards = useCards();
  const tasks = useTasks();
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [projectsError, setProjectsError] = useState<string | null>(null);
  const [mountPoint, setMountPoint] = useState<string>("");
  const [projectId, setProjectId] = useState<string>("");
  const [slot, setSlot] = useState("A");
  const [verify, setVerify] = useState<Verify>("quick");
  const [scope, setScope] = useState<Scope>("all");
  const [dual, setDual] = useState(false);
  const [backupDir, setBackupDir] = useState("");
  const [dates, setDates] = useState<string[] | null>(null); // null: every date
  const [autoEject, setAutoEject] = useState(false);
  const [taskId, setTaskId] = useState<string | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  // Other pages open this one following a task (a resumed or retried copy) or set up for a project.
  const [searchParams] = useSearchParams();
  useEffect(() => {
    const followed = searchParams.get("task");
    const project = searchParams.get("project");
    if (followed) setTaskId(followed);
    if (project) setProjectId(project);
  }, [searchParams]);

  useEffect(() => {
    listProjects()
      .then((list) => setProjects(list.filter((p) => (p.status ?? "active") === "active")))
      .catch((failure) => setProjectsError(errorText(failure)));
  }, []);

  const card = cards.find((c) => c.mountPoint === mountPoint) ?? null;
  useEffect(() => {
    if (!card && cards.length > 0) setMountPoint(cards[0].mountPoint);
  }, [card, cards]);
  useEffect(() => {
    if (card) setSlot(rememberedSlot(card.label));
    setDates(null);
  }, [card?.mountPoint]);
  useEffect(() => {
    if (!projectId && projects && projects.length > 0) setProjectId(projects[0].id);
  }, [projects, projectId]);

  const request: CopyRequest | null = useMemo(() => {
    if (!card || !projectId || !slot.trim()) return null;
    return {
      projectId,
      mountPoint: card.mountPoint,
      cameraSlot: slot,
      dates: dates ?? [],
      filterDates: dates !== null,
      includeUndated: dates?.includes("") ?? false,
      mediaScope: scope,
      backupDir: dual ? backupDir : null,
      verify,
      autoEject,
      lang,
    };
  }, [card, projectId, slot, dates, scope, dual, backupDir, verify, autoEject, lang]);
  const planRequest = dual && !backupDir.trim() ? null : request;
  const { preview, error: planError, planning, replan } = usePlan(planRequest);

  const task: TaskSnapshot | undefined = tasks.find((x) => x.id === taskId);
  const queued = tasks.filter((x) => !kEnded.has(String(x.state)) && x.id !== taskId);

  const start = async () => {
    if (!request || !preview) return;
    if (dual && !backupDir.trim()) {
      setStartError(t("ingest.backupRequired"));
      return;
    }
    setStarting(true);
    setStartError(null);
    const started = await startPlannedCopy(request, preview, replan);
    setStarting(false);
    if (started.taskId) {
      if (card) rememberSlot(card.label, slot);
      setTaskId(started.taskId);
    } else setStartError(started.error ?? null);
  };

  const step = task ? (kEnded.has(String(task.state)) ? 3 : 2) : 1;
  return (
    <div className="ingest-page">
      <PageScaffold titleKey="ingest.title" subKey="ingest.sub" actions={<ReportsLauncher scope="cardCopy" />} />
      <ol className="ingest-steps" aria-label={t("ingest.title")}>
        {[1, 2, 3].map((n) => (
          <li key={n} className={n === step ? "is-current" : n < step ? "is-done" : ""} aria-current={n === step ? "step" : undefined}>
            {t(`ingest.step${n}`)}
          </li>
        ))}
      </ol>

      {step === 1 && (
        <SetupView
          {...{ cards, mountPoint, setMountPoint, projects, projectsError, projectId, setProjectId, slot, setSlot }}
          {...{ verify, setVerify, scope, setScope, dual, setDual, backupDir, setBackupDir, dates, setDates }}
          {...{ autoEject, setAutoEject, preview, planError, planning, starting, startError, start }}
        />
      )}
      {step === 2 && task && <ProgressView task={task} />}
      {step === 3 && task && <ResultView task={task} onAgain={() => setTaskId(null)} onRetried={setTaskId} />}

      {queued.length > 0 && (
        <section className="ingest-shelf" aria-label={t("ingest.queueTitle", { n: queued.length })}>
          <h2>{t("ingest.queueTitle", { n: queued.length })}</h2>
          <ul>
            {queued.map((x) => (
              <li key={x.id}>
                <button type="button" className="btn" onClick={() => setTaskId(x.id)}>
                  {String(x.cardLabel ?? "")} · {String(x.projectName ?? "")} · {phaseText(t, String(x.state))}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

type T = ReturnType<typeof useI18n>["t"];

function phaseText(t: T, state: string): string {
  const keys: Record<string, string> = {
    queued: "ingest.phaseQueued",
    copying: "ingest.phaseCopying",
    verifying: "ingest.phaseVerifying",
    writingMhl: "ingest.phaseMhl",
    ejecting: "ingest.phaseEjecting",
    done: "ingest.doneKept",
    failed: "ingest.failedTitle",
    cancelled: "ingest.cancelledTitle",
  };
  return t(keys[state] ?? "ingest.phaseQueued");
}

function SetupView(p: any) {
  const { t } = useI18n();
  const preview = p.preview as Record<string, any> | null;
  const buckets = (preview?.buckets ?? []) as { date: string | null; fileCount: number; totalBytes: number }[];
  if (p.cards.length === 0)
    return (
      <section className="ingest-empty">
        <h2>{t("ingest.waiting")}</h2>
        <p>{t("ingest.waitingDesc")}</p>
      </section>
    );
  if (p.projects && p.projects.length === 0)
    return (
      <section className="ingest-empty">
        <Link className="btn btn-primary" to="/">
          {t("ingest.noProject")}
        </Link>
      </section>
    );
  const toggleDate = (date: string) => {
    const all = buckets.map((b) => b.date ?? "");
    const current: string[] = p.dates ?? all;
    const next = current.includes(date) ? current.filter((d: string) => d !== date) : [...current, date];
    p.setDates(next.length === all.length ? null : next);
  };
  return (
    <div className="ingest-setup">
      <section className="ingest-card-list" aria-label={t("ingest.title")}>
        {p.cards.map((c: { mountPoint: string; label: string; totalBytes: number; freeBytes: number }) => (
          <label key={c.mountPoint} className={`ingest-card ${c.mountPoint === p.mountPoint ? "is-selected" : ""}`}>
            <input type="radio" name="card" checked={c.mountPoint === p.mountPoint} onChange={() => p.setMountPoint(c.mountPoint)} />
            <strong>{c.label}</strong>
            <span>{t("ingest.usedInfo", { used: formatBytes(c.totalBytes - c.freeBytes), free: formatBytes(c.freeBytes) })}</span>
          </label>
        ))}
      </section>

      <section className="ingest-form">
        <label className="form-field">
          <span className="form-label">{t("ingest.pickProject")}</span>
          <select className="field" value={p.projectId} onChange={(e) => p.setProjectId(e.target.value)}>
            {(p.projects ?? []).map((project: Project) => (
              <option key={project.id} value={project.id}>
                {project.name}
              </option>
            ))}
          </select>
          {p.projectsError && <span role="alert">{t("ingest.loadProjectsFailed")}</span>}
        </label>
        <label className="form-field">
          <span className="form-label">{t("ingest.slot")}</span>
          <input className="field" value={p.slot} onChange={(e) => p.setSlot(e.target.value)} />
        </label>
        <label className="form-field">
          <span className="form-label">{t("ingest.verify")}</span>
          <select className="field" value={p.verify} onChange={(e) => p.setVerify(e.target.value)}>
            <option value="quick">{t("ingest.verifyHint.quick")}</option>
            <option value="full">{t("ingest.verifyHint.full")}</option>
            <option value="none">{t("ingest.verifyHint.none")}</option>
          </select>
        </label>
        <label className="form-field">
          <span className="form-label">{t("ingest.mediaScope")}</span>
          <select
            className="field"
            value={p.scope}
            title={t(p.scope === "all" ? "ingest.mediaScopeTipAll" : "ingest.mediaScopeTipFiltered")}
            onChange={(e) => p.setScope(e.target.value)}
          >
            {kScopes.map((scope) => (
              <option key={scope} value={scope}>
                {t(`scope.${scope}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="form-check">
          <input type="checkbox" checked={p.dual} onChange={(e) => p.setDual(e.target.checked)} />
          {t("ingest.dualBackup")} <small>{t("ingest.dualHint")}</small>
        </label>
        {p.dual && (
          <label className="form-field">
            <span className="form-label">{t("ingest.backupDisk")}</span>
            <input className="field" value={p.backupDir} placeholder={t("ingest.backupNotSet")} onChange={(e) => p.setBackupDir(e.target.value)} />
          </label>
        )}
        <label className="form-check">
          <input type="checkbox" checked={p.autoEject} onChange={(e) => p.setAutoEject(e.target.checked)} />
          {t("ingest.autoEject")}
        </label>
      </section>

      {buckets.length > 0 && (
        <fieldset className="ingest-dates">
          <legend>{t("ingest.dateFilter")}</legend>
          {buckets.map((b) => {
            const date = b.date ?? "";
            return (
              <label key={date} className="form-check">
                <input type="checkbox" checked={p.dates === null || p.dates.includes(date)} onChange={() => toggleDate(date)} />
                {b.date ?? t("ingest.undated")} · {t("ingest.cardBucketStats", { files: b.fileCount, size: formatBytes(b.totalBytes) })}
              </label>
            );
          })}
        </fieldset>
      )}

      <section className="ingest-plan" aria-live="polite" aria-busy={p.planning}>
        {p.planning && !preview && <p>{t("ingest.scanning")}</p>}
        {p.planError && <p role="alert">{p.planError}</p>}
        {preview && <PlanSummary preview={preview} />}
        {p.startError && <p role="alert">{p.startError}</p>}
        <button
          type="button"
          className="btn btn-primary"
          disabled={!preview || p.planning || p.starting || Number(preview.fileCount) === 0}
          onClick={p.start}
        >
          {preview && Number(preview.fileCount) === 0
            ? t("ingest.nothingToCopy")
            : t("ingest.startCopy", { size: formatBytes(Number(preview?.totalBytes ?? 0)), n: (preview?.dests ?? []).length || 1 })}
        </button>
      </section>
    </div>
  );
}

function PlanSummary({ preview }: { preview: Record<string, any> }) {
  const { t, lang } = useI18n();
  return (
    <div className="ingest-summary" data-testid="copy-plan">
      <p>
        {t("ingest.willCopy", { clips: preview.clipCount, files: preview.fileCount, size: formatBytes(preview.totalBytes) })}
        {preview.roll && <span className="ingest-roll"> {t("ingest.rollTag", { roll: preview.roll })}</span>}
      </p>
      <ul className="ingest-routes">
        {(preview.routes ?? []).map((r: { dir: string; fileCount: number; totalBytes: number }) => (
          <li key={r.dir}>
            <code>{r.dir}</code> · {t("ingest.cardBucketStats", { files: r.fileCount, size: formatBytes(r.totalBytes) })}
          </li>
        ))}
      </ul>
      <ul className="ingest-dests">
        {(preview.dests ?? []).map((d: { path: string; label: string; freeBytes: number; enough: boolean }, i: number) => (
          <li key={d.path} className={d.enough ? "" : "is-short"}>
            {t(i === 0 ? "ingest.workDisk" : "ingest.backupDisk")} · {d.label} ·{" "}
            {d.enough
              ? t("ingest.freeOk", { free: formatBytes(d.freeBytes) })
              : t("ingest.spaceShort", { label: d.label, free: formatBytes(d.freeBytes), need: formatBytes(preview.totalBytes) })}
          </li>
        ))}
      </ul>
      {(preview.warnings ?? []).map((w: string) => (
        <p key={w} className="ingest-warning">
          {w}
        </p>
      ))}
      {preview.knownFiles > 0 && <p>{t("ingest.incremental", { n: preview.knownFiles })}</p>}
      {preview.lastCopy && (
        <div className="ingest-notice" role="note">
          <strong>{t("ingest.dupTitle")}</strong>
          <p>{t("ingest.dupBody", { time: new Date(preview.lastCopy.finishedAt).toLocaleString(lang), n: preview.lastCopy.fileCount })}</p>
        </div>
      )}
    </div>
  );
}

function ProgressView({ task }: { task: TaskSnapshot }) {
  const { t } = useI18n();
  const done = Number(task.bytesDone ?? 0);
  const total = Number(task.bytesTotal ?? 0);
  const ratio = total > 0 ? Math.min(1, done / total) : 0;
  const circumference = 2 * Math.PI * 52;
  return (
    <section className="ingest-progress" aria-label={phaseText(t, String(task.state))}>
      <svg viewBox="0 0 120 120" className="ingest-ring" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(ratio * 100)}>
        <circle cx="60" cy="60" r="52" className="ingest-ring-track" />
        <circle cx="60" cy="60" r="52" className="ingest-ring-fill" strokeDasharray={circumference} strokeDashoffset={circumference * (1 - ratio)} />
        <text x="60" y="66" textAnchor="middle">{Math.round(ratio * 100)}%</text>
      </svg>
      <h2>{phaseText(t, String(task.state))}</h2>
      <p>{t("ingest.filesProgress", { done: Number(task.filesDone ?? 0), total: Number(task.filesTotal ?? 0) })}</p>
      {task.currentFile ? <p className="ingest-file">{t("ingest.copyingFile", { file: String(task.currentFile) })}</p> : null}
    </section>
  );
}

function ResultView({ task, onAgain, onRetried }: { task: TaskSnapshot; onAgain: () => void; onRetried: (id: string) => void }) {
  const { t } = useI18n();
  const state = String(task.state);
  const stopped = state === "failed" || state === "cancelled";
  const [blocked, setBlocked] = useState(true);
  const [retrying, setRetrying] = useState(false);
  const [retryError, setRetryError] = useState<string | null>(null);
  const retry = async () => {
    setRetrying(true);
    setRetryError(null);
    try {
      onRetried(await retryFailedTask(String(task.id)));
    } catch (failure) {
      setRetryError(formatError(failure, t));
    } finally {
      setRetrying(false);
    }
  };
  const failed = (task.result?.failed ?? []) as { relPath: string; destLabel: string; reason: string }[];
  const title = state === "done" ? (task.result?.ejected ? t("ingest.doneEjected") : t("ingest.doneKept")) : phaseText(t, state);
  return (
    <section className={`ingest-result is-${state}`} data-testid="copy-result">
      <h2>{title}</h2>
      {state === "done" && (
        <p>
          {task.roll
            ? t("ingest.doneSub", { slot: String(task.cameraSlot ?? ""), roll: String(task.roll) })
            : t("ingest.doneSubNoRoll", { slot: String(task.cameraSlot ?? "") })}
        </p>
      )}
      {task.message ? <p role="alert">{String(task.message)}</p> : null}
      {failed.length > 0 && (
        <>
          <p>{t("ingest.failedList", { n: failed.length })}</p>
          <ul>
            {failed.slice(0, 50).map((f) => (
              <li key={`${f.destLabel}/${f.relPath}`}>
                {f.relPath} · {f.destLabel} · {f.reason}
              </li>
            ))}
          </ul>
        </>
      )}
      {stopped && <CopyRecoveryPanel taskId={String(task.id)} onBlockedChange={setBlocked} />}
      {retryError !== null && <p role="alert">{retryError}</p>}
      <div className="ingest-result-actions">
        {stopped && (
          <button type="button" className="btn" disabled={blocked || retrying} onClick={() => void retry()}>
            {retrying ? t("ingest.retrying") : t("ingest.retryFailed")}
          </button>
        )}
        <ReportsLauncher scope="cardCopy" projectId={String(task.projectId ?? "")} />
        {task.projectId ? (
          <Link className="btn" to={`/projects/${String(task.projectId)}`}>
            {t("ingest.toProject")}
          </Link>
        ) : null}
        <button type="button" className="btn btn-primary" onClick={onAgain}>
          {t("ingest.copyAgain")}
        </button>
      </div>
    </section>
  );
}
