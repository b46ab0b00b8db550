import { useState } from "react";
import { useNavigate } from "react-router";
import { useI18n } from "../../i18n/langStore";
import { CopyRecoveryPanel } from "../ingest/CopyRecoveryPanel";
import { useCopyRetry } from "../ingest/useCopyRetry";

const kStoppedStates = new Set(["failed", "cancelled", "interrupted"]);

export const isStoppedSession = (status: string) => kStoppedStates.has(status);

// The check-and-retry block of one stopped card copy on the project page: the recovery check of
// its destinations opens on demand, and the retry waits until they are seen clear.
export function SessionRecovery({ sessionId }: { sessionId: string }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const { blocked, setBlocked, retrying, retry, errorText } = useCopyRetry(sessionId, (taskId) =>
    navigate(`/ingest?task=${encodeURIComponent(taskId)}`),
  );

  return (
    <div className="pd-session-recovery">
      <button type="button" className="btn btn-small" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        {t("detail.recoverCopy")}
      </button>
      {open && (
        <>
          <CopyRecoveryPanel taskId={sessionId} onBlockedChange={setBlocked} />
          <button type="button" className="btn btn-small" disabled={blocked || retrying} onClick={() => void retry()}>
            {retrying ? t("ingest.retrying") : t("ingest.retryFailed")}
          </button>
          {errorText !== null && <p role="alert">{errorText}</p>}
        </>
      )}
    </div>
  );
}
