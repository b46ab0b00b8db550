import { useState } from "react";
import { useNavigate } from "react-router";
import { formatError } from "../../app/formatError";
import { useI18n } from "../../i18n/langStore";
import { retryFailedTask } from "../../ipc/commands/copies";
import { CopyRecoveryPanel } from "../ingest/CopyRecoveryPanel";

const kStoppedStates = new Set(["failed", "cancelled", "interrupted"]);

export const isStoppedSession = (status: string) => kStoppedStates.has(status);

// The check-and-retry block of one stopped card copy on the project page: the recovery check of
// its destinations opens on demand, and the retry waits until they are seen clear.
export function SessionRecovery({ sessionId }: { sessionId: string }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [blocked, setBlocked] = useState(true);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const retry = async () => {
    setRunning(true);
    setError(null);
    try {
      const taskId = await retryFailedTask(sessionId);
      navigate(`/ingest?task=${encodeURIComponent(taskId)}`);
    } catch (failure) {
      setError(formatError(failure, t));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="pd-session-recovery">
      <button type="button" className="btn btn-small" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        {t("detail.recoverCopy")}
      </button>
      {open && (
        <>
          <CopyRecoveryPanel taskId={sessionId} onBlockedChange={setBlocked} />
          <button type="button" className="btn btn-small" disabled={blocked || running} onClick={() => void retry()}>
            {running ? t("ingest.retrying") : t("ingest.retryFailed")}
          </button>
          {error !== null && <p role="alert">{error}</p>}
        </>
      )}
    </div>
  );
}
