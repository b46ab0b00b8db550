import { useState } from "react";
import { Link } from "react-router";
import { ReportsLauncher } from "../../components/reports/ReportsLauncher";
import { formatError } from "../../app/formatError";
import { useI18n } from "../../i18n/langStore";
import { retryFailedTask } from "../../ipc/commands/copies";
import type { TaskSnapshot } from "../../ipc/types";
import { CopyRecoveryPanel } from "./CopyRecoveryPanel";

type T = ReturnType<typeof useI18n>["t"];

export function phaseText(t: T, state: string): string {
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

export function Transfer({ task }: { task: TaskSnapshot }) {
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

export function Done({ task, onAgain, onRetried }: { task: TaskSnapshot; onAgain: () => void; onRetried: (id: string) => void }) {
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
