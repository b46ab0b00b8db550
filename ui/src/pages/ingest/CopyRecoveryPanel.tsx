import { FolderOpen, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText, formatError } from "../../app/formatError";
import { programText, saysCopiesRunning } from "../../i18n/programTexts";
import { Spinner } from "../../components/Spinner";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { inspectTaskRecovery, type CopyRecoveryInspection } from "../../ipc/commands/copies";
import { revealInFileManager } from "../../ipc/plugins/opener";
import { leftAtDestinations, recoveryStatusText, type LeftFile } from "./recoveryStatus";
import "./copyRecovery.css";

// What a stopped card copy left half-written at its destinations, looked at without changing
// anything. The host may retry only once this panel has seen the destinations clear: until the
// first answer, after a failed look, and while unfinished files or unknown states remain, it
// reports blocked. Files the copy wrote that stay under their final names after a failed
// verification (`left`, from the task's result where the host has it, and those the check itself
// found) are no unfinished write and do not block a retry, but the destination is not clear
// either: they are named, and never told as nothing left behind. Copies proven wrong that a run
// moved aside are named too, where they now lie.

// How often, and how far apart, a look refused because the copy still holds its project is asked again.
const kLateLooks = 5;
const kLateLookMs = 400;

export function CopyRecoveryPanel({
  taskId,
  left = [],
  onBlockedChange,
}: {
  taskId: string;
  left?: LeftFile[];
  onBlockedChange: (blocked: boolean) => void;
}) {
  const { t } = useI18n();
  const [result, setResult] = useState<CopyRecoveryInspection | null>(null);
  const [loading, setLoading] = useState(true);
  const [recheck, setRecheck] = useState(0);
  // Looks asked again for this task because its copy still held the project.
  const lateLooksRef = useRef(0);
  const [error, setError] = useState<string | null>(null);
  const [revealError, setRevealError] = useState<string | null>(null);

  useEffect(() => {
    lateLooksRef.current = 0;
  }, [taskId]);

  useEffect(() => {
    let current = true;
    let lateTimer: ReturnType<typeof setTimeout> | undefined;
    setLoading(true);
    setResult(null);
    setError(null);
    onBlockedChange(true);
    inspectTaskRecovery(taskId).then(
      (found) => {
        if (!current) return;
        setResult(found);
        onBlockedChange(found.files.length > 0 || found.blockers.length > 0);
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        // A copy that has just ended lets go of its project a moment after it says so: the look
        // is asked again shortly instead of showing that refusal.
        if (saysCopiesRunning(errorText(failure)) && lateLooksRef.current < kLateLooks) {
          lateLooksRef.current += 1;
          lateTimer = setTimeout(() => current && setRecheck((n) => n + 1), kLateLookMs);
          return;
        }
        setError(formatError(failure, t));
        setLoading(false);
      },
    );
    return () => {
      current = false;
      clearTimeout(lateTimer);
    };
    // The callback and texts may change identity on every render; only a new task or a recheck looks again.
  }, [taskId, recheck]);

  const reveal = (path: string) => {
    setRevealError(null);
    revealInFileManager(path).catch((failure) => setRevealError(formatError(failure, t)));
  };

  const shownLeft = leftAtDestinations(left, result);
  const setAside = result?.setAside ?? [];
  const unknown = error !== null || (result?.blockers.length ?? 0) > 0;
  return (
    <section className="copy-recovery" aria-labelledby={`recovery-${taskId}`} aria-busy={loading}>
      <div className="copy-recovery-head">
        <strong id={`recovery-${taskId}`}>{t("ingest.recoveryTitle")}</strong>
        <button type="button" className="btn btn-small" disabled={loading} onClick={() => setRecheck((n) => n + 1)}>
          {loading ? <Spinner size={14} /> : <RefreshCw size={14} />}
          {loading ? t("ingest.recoveryChecking") : t("ingest.recoveryRecheck")}
        </button>
      </div>
      <p role="status">{recoveryStatusText(t, { loading, error, inspection: result, left: shownLeft })}</p>
      {!loading && shownLeft.length > 0 && (
        <ul className="copy-recovery-files">
          {shownLeft.map((file) => (
            <li key={`${file.where}-${file.path}`}>
              <span className="copy-recovery-path">{file.path}</span>
              <span>{file.readTwice ? `${file.where} · ${t("ingest.recoveryReadTwiceTag")}` : file.where}</span>
            </li>
          ))}
        </ul>
      )}
      {!loading && setAside.length > 0 && (
        <ul className="copy-recovery-files" data-testid="recovery-set-aside">
          {setAside.map((file) => (
            <li key={`${file.destination}-${file.relPath}`}>
              <span className="copy-recovery-path">{t("ingest.recoverySetAsideLine", { path: file.relPath, aside: file.setAsideAs })}</span>
              <span>{file.destination}</span>
            </li>
          ))}
        </ul>
      )}
      {result && result.files.length > 0 && (
        <>
          <p>{t("ingest.recoveryGuide")}</p>
          <ul className="copy-recovery-files">
            {result.files.map((file) => (
              <li key={file.path}>
                <span className="copy-recovery-path">{file.path}</span>
                <span>
                  {t("ingest.recoverySize", {
                    actual: formatBytes(file.actualBytes),
                    expected: formatBytes(file.expectedBytes),
                  })}
                </span>
                <button type="button" className="btn btn-small" onClick={() => reveal(file.path)}>
                  <FolderOpen size={14} />
                  {t("ingest.recoveryReveal")}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      {unknown && (
        <div role="alert" className="copy-recovery-unknown">
          <p>{t("ingest.recoveryUnknown")}</p>
          {error !== null && <p>{error}</p>}
          {result?.blockers.map((blocker) => <p key={blocker}>{programText(blocker, t)}</p>)}
        </div>
      )}
      {revealError !== null && <p role="alert">{revealError}</p>}
    </section>
  );
}
