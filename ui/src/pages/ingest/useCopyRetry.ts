import { useState } from "react";
import { formatError } from "../../app/formatError";
import { useI18n } from "../../i18n/langStore";
import { retryFailedTask } from "../../ipc/commands/copies";
import { learnCardTask } from "../../ipc/stores/cardTaskStore";

// Retrying a stopped card copy as a new task. The retry stays blocked until the host's
// `CopyRecoveryPanel` (wired through `setBlocked`) has seen the destinations clear; a refusal is
// kept as it came, so its text follows a change of language.
export function useCopyRetry(taskId: string, onRetried: (newTaskId: string) => void) {
  const { t } = useI18n();
  const [blocked, setBlocked] = useState(true);
  const [retrying, setRetrying] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);

  const retry = async () => {
    setRetrying(true);
    setFailure(null);
    try {
      const retried = await retryFailedTask(taskId);
      // The new copy is followed once the page knows it, never shown as a card still to set up.
      await learnCardTask(retried).catch(() => undefined);
      onRetried(retried);
    } catch (error) {
      setFailure(error);
    } finally {
      setRetrying(false);
    }
  };

  return { blocked, setBlocked, retrying, retry, errorText: failure === null ? null : formatError(failure, t) };
}
