import { FolderOpen, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText, formatError } from "../../app/formatError";
import { programText, saysProjectBusy } from "../../i18n/programTexts";
import { Spinner } from "../../components/Spinner";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { inspectTaskRecovery, type CopyRecoveryInspection } from "../../ipc/commands/copies";
import { revealInFileManager } from "../../ipc/plugins/opener";
import { leftAtDestinations, leftFileTags, recoveryReasons, recoveryStatusText, type LeftFile } from "./recoveryStatus";
import "./copyRecovery.css";

// What a stopped card copy left half-written at its destinations, looked at without changing
// anything. The host may retry only once this panel has seen the destinations clear: until the
// first answer, after a failed look, and while unfinished files or unknown states remain, it
// reports blocked. A look the program refuses because other work holds the project (a copy, another
// page's check of the same copy) has seen nothing: the panel says it waits and asks again by itself,
// so the retry opens as soon as that work ends, with no press of "Check Again". Files the copy wrote
// that stay under their final names after a failed verification (`left`, from the task's result
// where the host has it, and those the check itself found) are no unfinished write and do not block
// a retry, but the destination is not clear either: they are named, and never told as nothing left
// behind; one whose clip this copy's selection left out is marked so, since a retry of this copy
// keeps it. Copies proven wrong that a run moved aside are named too, where they now lie.

// How soon a look refused because other work holds the project is asked again: soon at first (a
// copy lets go of its project a moment after it says it ended, another page's check of the same copy
// ends within its disks' deadlines), then less often while that work goes on.
const kFirstWaitMs = 400;
const kLongestWaitMs = 5000;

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
  // The program's refusal of the last look while other work holds the project: the destinations
  // were not looked at, so nothing is said of them, and the look is asked again by itself.
  const [waitingFor, setWaitingFor] = useState<string | null>(null);
  // Looks asked again in a row because other work held the project (0: the last look was not refused so).
  const waitsRef = useRef(0);
  const [error, setError] = useState<string | null>(null);
  const [revealError, setRevealError] = useState<string | null>(null);

  useEffect(() => {
    waitsRef.current = 0;
    setWaitingFor(null);
  }, [taskId]);

  useEffect(() => {
    let current = true;
    let waitTimer: ReturnType<typeof setTimeout> | undefined;
    // A look asked again by itself while the project is held keeps saying what it waits for.
    if (waitsRef.current === 0) setLoading(true);
    setResult(null);
    setError(null);
    onBlockedChange(true);
    inspectTaskRecovery(taskId).then(
      (found) => {
        if (!current) return;
        waitsRef.current = 0;
        setWaitingFor(null);
        setResult(found);
        onBlockedChange(found.files.length > 0 || found.blockers.length > 0 || (found.refusals?.length ?? 0) > 0);
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        const text = errorText(failure);
        if (saysProjectBusy(text)) {
          setWaitingFor(text);
          setLoading(false);
          const wait = Math.min(kFirstWaitMs * 2 ** waitsRef.current, kLongestWaitMs);
          waitsRef.current += 1;
          waitTimer = setTimeout(() => current && setRecheck((n) => n + 1), wait);
          return;
        }
        waitsRef.current = 0;
        setWaitingFor(null);
        setError(formatError(failure, t));
        setLoading(false);
      },
    );
    return () => {
      current = false;
      clearTimeout(waitTimer);
    };
    // The callback and texts may change identity on every render; only a new task or a recheck looks again.
  }, [taskId, recheck]);

  // Asked by the user: at once, and from the first wait again should the project still be held.
  const lookAgain = () => {
    waitsRef.current = 0;
    setRecheck((n) => n + 1);
  };

  const reveal = (path: string) => {
    setRevealError(null);
    revealInFileManager(path).catch((failure) => setRevealError(formatError(failure, t)));
  };

  const shownLeft = leftAtDestinations(left, result);
  const setAside = result?.setAside ?? [];
  const reasons = recoveryReasons(t, error, result);
  return (
    <section className="copy-recovery" aria-labelledby={`recovery-${taskId}`} aria-busy={loading}>
      <div className="copy-recovery-head">
        <strong id={`recovery-${taskId}`}>{t("ingest.recoveryTitle")}</strong>
        <button type="button" className="btn btn-small" disabled={loading} onClick={lookAgain}>
          {loading ? <Spinner size={14} /> : <RefreshCw size={14} />}
          {loading ? t("ingest.recoveryChecking") : t("ingest.recoveryRecheck")}
        </button>
      </div>
      <p role="status">{recoveryStatusText(t, { loading, waiting: waitingFor !== null, error, inspection: result, left: shownLeft })}</p>
      {waitingFor !== null && <p className="copy-recovery-waiting">{programText(waitingFor, t)}</p>}
      {!loading && shownLeft.length > 0 && (
        <ul className="copy-recovery-files">
          {shownLeft.map((file) => (
            <li key={`${file.where}-${file.path}`}>
              <span className="copy-recovery-path">{file.path}</span>
              <span>{leftFileTags(t, file)}</span>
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
      {reasons.known.length > 0 && (
        <div role="alert" className="copy-recovery-unknown">
          {reasons.known.map((reason) => <p key={reason}>{reason}</p>)}
        </div>
      )}
      {reasons.failed !== null && (
        <div role="alert" className="copy-recovery-unknown">
          <p>{t("ingest.recoveryCheckFailed")}</p>
          <p>{reasons.failed}</p>
        </div>
      )}
      {reasons.unconfirmed.length > 0 && (
        <div role="alert" className="copy-recovery-unknown">
          <p>{t("ingest.recoveryUnknown")}</p>
          {reasons.unconfirmed.map((reason) => <p key={reason}>{reason}</p>)}
        </div>
      )}
      {revealError !== null && <p role="alert">{revealError}</p>}
    </section>
  );
}
