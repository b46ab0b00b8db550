import { AlertTriangle, ArrowDown, ArrowUp, Check, HardDrive, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { cancelTask, reorderTasks } from "../../ipc/commands/copies";
import { reorderQueuedTasks } from "../../ipc/stores/cardTaskStore";
import type { TaskSnapshot } from "../../ipc/types";
import { ShownPaths, tryReveal } from "../../components/ShownPaths";
import { CopyRecoveryPanel } from "./CopyRecoveryPanel";
import { ejectNoteText, verifySummaryText } from "./resultTexts";
import { useCopyRetry } from "./useCopyRetry";

type T = ReturnType<typeof useI18n>["t"];

const kStateKeys: Record<string, string> = {
  queued: "ingest.phaseQueued",
  copying: "ingest.phaseCopying",
  verifying: "ingest.phaseVerifying",
  writingMhl: "ingest.phaseMhl",
  ejecting: "ingest.phaseEjecting",
  done: "ingest.doneKept",
  failed: "ingest.failedTitle",
  cancelled: "ingest.cancelledTitle",
};

export function phaseText(t: T, state: string): string {
  return t(kStateKeys[state] ?? "ingest.phaseQueued");
}

export function durationText(t: T, seconds: number): string {
  const secs = Math.max(0, Math.round(seconds));
  if (secs >= 3600) {
    const h = Math.floor(secs / 3600);
    return t("ingest.hms", { h, m: Math.round((secs - h * 3600) / 60) });
  }
  if (secs >= 60) return t("ingest.ms", { m: Math.floor(secs / 60), s: secs % 60 });
  return t("ingest.s", { s: secs });
}

interface DestView {
  label: string;
  ok: boolean;
  note?: string | null;
}

const kRingLength = 628;

// The number counts up to its value instead of jumping (a step a frame), unless motion is reduced.
function useCountUp(target: number): number {
  const [shown, setShown] = useState(target);
  const shownRef = useRef(target);
  useEffect(() => {
    const show = (value: number) => {
      shownRef.current = value;
      setShown(value);
    };
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return show(target);
    let frame = 0;
    const tick = () => {
      const current = shownRef.current;
      if (current === target) return;
      show(current + Math.sign(target - current) * Math.max(1, Math.round(Math.abs(target - current) / 6)));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [target]);
  return shown;
}

export function Transfer({ task, tasks }: { task: TaskSnapshot; tasks: TaskSnapshot[] }) {
  const { t } = useI18n();
  const done = Number(task.bytesDone ?? 0);
  const total = Number(task.bytesTotal ?? 0);
  const percent = total > 0 ? Math.min(100, (done / total) * 100) : 0;
  const whole = Math.floor(percent);
  const counter = useCountUp(whole);
  const phase = phaseText(t, task.state);
  const speed = Number(task.bytesPerSec ?? 0);
  const file = typeof task.currentFile === "string" && task.currentFile ? task.currentFile : "";
  const files = { done: Number(task.filesDone ?? 0), total: Number(task.filesTotal ?? 0) };
  let status = phase;
  if (task.state === "copying") status = file ? t("ingest.copyingFile", { file }) : t("ingest.filesProgress", files);
  else if (task.state === "verifying") status = file ? t("ingest.verifyingFile", { file }) : `${phase} · ${t("ingest.filesProgress", files)}`;
  const rate = speed > 0 ? `${formatBytes(speed)}/s` : phase;
  const eta = typeof task.etaSecs === "number" ? t("ingest.eta", { time: durationText(t, task.etaSecs) }) : phase;
  const dests = (task.dests ?? []) as DestView[];
  const queued = tasks.filter((x) => x.state === "queued");

  const move = (index: number, by: -1 | 1) => {
    const order = queued.map((x) => x.id);
    [order[index], order[index + by]] = [order[index + by], order[index]];
    reorderTasks(order).then(
      () => reorderQueuedTasks(order),
      () => undefined,
    );
  };

  return (
    <section className="ingest-transfer" aria-label={t("ingest.step2")}>
      <div className="ingest-ring-wrap">
        <svg viewBox="0 0 240 240" className="ingest-ring" role="progressbar" aria-label={phase} aria-valuemin={0} aria-valuemax={100} aria-valuenow={whole}>
          <circle cx="120" cy="120" r="100" className="ingest-ring-track" />
          <circle
            cx="120"
            cy="120"
            r="100"
            className="ingest-ring-fill"
            // A round cap would draw a dot at 0 %.
            visibility={percent > 0 ? "visible" : "hidden"}
            strokeDasharray={`${(kRingLength * percent) / 100} ${kRingLength}`}
          />
        </svg>
        <div className="ingest-ring-text">
          <span className="ingest-ring-number">
            {counter}
            <small>%</small>
          </span>
          <span className="ingest-ring-rate">{rate}</span>
          {eta !== rate && <span className="ingest-ring-eta">{eta}</span>}
        </div>
      </div>
      <p className="ingest-transfer-status" title={status}>
        {status}
      </p>
      <p className="visually-hidden" role="status">
        {phase}
      </p>
      <ul className="ingest-dest-list">
        {dests.map((d, i) => (
          <li key={`${d.label}-${i}`} className={d.ok ? "" : "is-lost"}>
            <span className="ingest-dest-icon">{d.ok ? <HardDrive size={16} aria-hidden="true" /> : <X size={16} aria-hidden="true" />}</span>
            <span className="ingest-dest-label">
              {d.label}
              {d.note && <span className="ingest-dest-note">{d.note}</span>}
            </span>
            <span className="ingest-dest-bar" aria-hidden="true">
              <span style={{ width: `${d.ok ? percent : 0}%` }} />
            </span>
            <span className="ingest-dest-percent">{d.ok ? whole : 0}%</span>
          </li>
        ))}
      </ul>
      <div className="ingest-cancel">
        <button type="button" className="btn btn-ghost ingest-cancel-button" onClick={() => void cancelTask(task.id).catch(() => undefined)}>
          {t("ingest.cancelBtn")}
        </button>
        <span>{t("ingest.cancelHint")}</span>
      </div>
      {queued.length > 0 && (
        <section className="ingest-queue" aria-label={t("ingest.queueTitle", { n: queued.length })}>
          <h3>{t("ingest.queueTitle", { n: queued.length })}</h3>
          <ol>
            {queued.map((x, i) => (
              <li key={x.id}>
                <span className="ingest-queue-text">
                  <strong>{[String(x.cardLabel ?? ""), String(x.cameraSlot ?? "")].filter(Boolean).join(" · ")}</strong>
                  <span>{String(x.projectName ?? "")}</span>
                </span>
                <button type="button" className="btn btn-ghost btn-small" disabled={i === 0} aria-label={`${t("ingest.queueUp")} · ${String(x.cardLabel ?? "")}`} onClick={() => move(i, -1)}>
                  <ArrowUp />
                </button>
                <button
                  type="button"
                  className="btn btn-ghost btn-small"
                  disabled={i === queued.length - 1}
                  aria-label={`${t("ingest.queueDown")} · ${String(x.cardLabel ?? "")}`}
                  onClick={() => move(i, 1)}
                >
                  <ArrowDown />
                </button>
              </li>
            ))}
          </ol>
        </section>
      )}
    </section>
  );
}

interface FailedFile {
  relPath: string;
  destLabel: string;
  reason: string;
}

const kShownFailures = 50;

export function Done({ task, onAgain, onRetried }: { task: TaskSnapshot; onAgain: () => void; onRetried: (id: string) => void }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const state = task.state;
  const r = task.result as Record<string, unknown> | undefined;
  const { blocked, setBlocked, retrying, retry, errorText: retryError } = useCopyRetry(task.id, onRetried);
  const [shown, setShown] = useState<{ kind: "report" | "mhl"; failure: unknown } | null>(null);

  const slot = String(task.cameraSlot ?? "");
  const title = state === "cancelled" ? t("ingest.cancelledTitle") : state === "done" ? t(r?.ejected ? "ingest.doneEjected" : "ingest.doneKept") : t("ingest.failedTitle");
  const eject = typeof r?.ejectNote === "string" && r.ejectNote !== "" ? ejectNoteText(t, r.ejectNote) : null;
  const messageShown = typeof task.message === "string" && task.message !== "";
  const subtitle =
    (messageShown ? String(task.message) : "") ||
    eject?.text ||
    (task.roll ? t("ingest.doneSub", { slot, roll: String(task.roll) }) : t("ingest.doneSubNoRoll", { slot }));
  const failed = (r?.failed ?? []) as FailedFile[];
  const verifyDesc = (r?.verifyDesc ?? []) as string[];
  const dests = (task.dests ?? []) as DestView[];
  const mhlPaths = (r?.mhlPaths ?? []) as string[];
  const reportPath = typeof r?.reportPath === "string" ? r.reportPath : "";
  const skipped = Number(r?.skippedFiles ?? 0);
  // The file manager is asked to show the file; its path is shown as well, as nothing may open.
  const show = async (kind: "report" | "mhl", path: string) => {
    setShown({ kind, failure: null });
    const failure = await tryReveal(path);
    setShown((current) => (current?.kind === kind ? { kind, failure } : current));
  };

  return (
    <section className={`ingest-done is-${state}`} data-testid="copy-result">
      <span className={`ingest-done-mark is-${state}`} aria-hidden="true">
        {state === "done" ? <Check size={44} strokeWidth={2.4} /> : state === "cancelled" ? <X size={40} /> : <AlertTriangle size={38} />}
      </span>
      <h2 className="ingest-done-title">{title}</h2>
      <p className="ingest-done-sub">{subtitle}</p>
      {!messageShown && eject?.detail && <p className="ingest-done-line">{eject.detail}</p>}
      {r && (
        <dl className="ingest-tiles">
          <div>
            <dt>{t("ingest.statFiles")}</dt>
            <dd>{Number(r.copiedFiles ?? 0)}</dd>
          </div>
          <div>
            <dt>{t("dash.sizeLabel")}</dt>
            <dd>{formatBytes(Number(r.totalBytes ?? 0))}</dd>
          </div>
          <div>
            <dt>{t("ingest.statElapsed")}</dt>
            <dd>{durationText(t, Number(r.durationSecs ?? 0))}</dd>
          </div>
          <div>
            <dt>{t("ingest.statVerify")}</dt>
            <dd>
              {r.verifyMode === "none" ? (
                "—"
              ) : r.verifyPassed ? (
                <span className="is-passed">✓ {t("ingest.passed")}</span>
              ) : (
                <span className="is-failed">✕ {t("ingest.failedShort")}</span>
              )}
            </dd>
          </div>
        </dl>
      )}
      {skipped > 0 && <p className="ingest-done-line">{t("ingest.skippedNote", { n: skipped })}</p>}
      {verifyDesc.map((line, i) => (
        <p key={i} className="ingest-done-line">
          {dests[i]?.label ? `${dests[i].label} · ` : ""}
          {verifySummaryText(t, line)}
        </p>
      ))}
      {failed.length > 0 && (
        <div className="ingest-failed-box" role="alert">
          <strong>{t("ingest.failedList", { n: failed.length })}</strong>
          <ul>
            {failed.slice(0, kShownFailures).map((f, i) => (
              <li key={i}>{[f.relPath, f.destLabel, f.reason].filter((part) => part !== "").join(" · ")}</li>
            ))}
          </ul>
        </div>
      )}
      {state !== "done" && <CopyRecoveryPanel taskId={task.id} onBlockedChange={setBlocked} />}
      <div className="ingest-done-actions">
        {state === "failed" && (
          <button type="button" className="btn" disabled={blocked || retrying} onClick={() => void retry()}>
            {retrying ? t("ingest.retrying") : t("ingest.retryFailed")}
          </button>
        )}
        {reportPath && (
          <button type="button" className="btn" aria-expanded={shown?.kind === "report"} onClick={() => void show("report", reportPath)}>
            {t("ingest.viewReport")}
          </button>
        )}
        {mhlPaths.length > 0 && (
          <button type="button" className="btn" aria-expanded={shown?.kind === "mhl"} onClick={() => void show("mhl", mhlPaths[0])}>
            {t("ingest.mhlList")}
          </button>
        )}
        <button type="button" className="btn btn-primary" onClick={onAgain}>
          {t("ingest.copyAgain")}
        </button>
        <button type="button" className="btn" onClick={() => navigate(task.projectId ? `/projects/${task.projectId}` : "/projects")}>
          {t("ingest.toProject")}
        </button>
      </div>
      {shown && (
        <ShownPaths
          failure={shown.failure}
          paths={
            shown.kind === "report"
              ? [{ label: t("ingest.viewReport"), path: reportPath }]
              : mhlPaths.map((path, i) => ({ label: dests[i]?.label || "MHL", path }))
          }
        />
      )}
      {state === "failed" &&
        (retryError !== null ? (
          <p className="ingest-done-hint is-error" role="alert">
            {retryError}
          </p>
        ) : (
          <p className="ingest-done-hint">{t("ingest.retryHint")}</p>
        ))}
    </section>
  );
}
