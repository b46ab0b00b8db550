import { useEffect, useRef, useState } from "react";
import { formatError } from "../../app/formatError";
import { Spinner } from "../../components/Spinner";
import { useI18n } from "../../i18n/langStore";
import { useConnection, useUnknownStateKey } from "../../ipc/stores/connectionStore";
import { kUnreadableState, unreadableReason } from "../../lib/unreadableRecord";
import {
  cancelNetworkArchive,
  listNetworkArchiveTasks,
  resumeNetworkArchive,
  startNetworkArchive,
} from "../../ipc/commands/archives";
import { nasAttemptActive, type NetworkTaskView } from "./detailModel";
import { programText } from "../../i18n/programTexts";

const kPollMs = 1500;

// The NAS archive attempts of one project, polled 1.5 s after each answer. Shows nothing until
// there is an attempt or a failure to report; a failed poll keeps the last attempts shown.
export function NasArchivePanel({
  projectId,
  refreshSignal,
  onActiveChange,
}: {
  projectId: string;
  refreshSignal: number;
  onActiveChange: (active: boolean) => void;
}) {
  const { t } = useI18n();
  const connected = useConnection() === "connected";
  const unknownKey = useUnknownStateKey();
  const [attempts, setAttempts] = useState<NetworkTaskView[]>([]);
  const [refreshFailed, setRefreshFailed] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [showHistory, setShowHistory] = useState(false);
  const pollNow = useRef<() => void>(() => {});
  const activeChange = useRef(onActiveChange);
  activeChange.current = onActiveChange;

  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let running = false;
    let again = false;
    const poll = async () => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      clearTimeout(timer);
      try {
        const views = (await listNetworkArchiveTasks()) as unknown as NetworkTaskView[];
        if (stopped) return;
        const own = views.filter((view) => view.projectId === projectId);
        setAttempts(own);
        setRefreshFailed(false);
        activeChange.current(own.some(nasAttemptActive));
      } catch {
        if (!stopped) setRefreshFailed(true);
      } finally {
        running = false;
        if (!stopped) {
          if (again) {
            again = false;
            void poll();
          } else {
            timer = setTimeout(() => void poll(), kPollMs);
          }
        }
      }
    };
    pollNow.current = () => void poll();
    setAttempts([]);
    setRefreshFailed(false);
    void poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [projectId]);

  useEffect(() => {
    if (refreshSignal > 0) pollNow.current();
  }, [refreshSignal]);

  const anyActive = attempts.some(nasAttemptActive);
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setActionError(null);
    try {
      await action();
    } catch (cause) {
      setActionError(formatError(cause, t));
    } finally {
      setBusy(false);
      pollNow.current();
    }
  };

  if (attempts.length === 0 && !refreshFailed && !actionError) return null;
  const shown = attempts.filter((view, index) => index === 0 || nasAttemptActive(view) || showHistory);
  const hidden = attempts.length - attempts.filter((view, index) => index === 0 || nasAttemptActive(view)).length;

  return (
    <section className="pd-panel pd-nas" data-layout-block="nas">
      {actionError && (
        <p className="pd-error" role="alert">
          {actionError}
        </p>
      )}
      {refreshFailed && (
        <p className="pd-error">
          {t("nas.refreshFailed")}{" "}
          <button type="button" className="btn btn-small" onClick={() => pollNow.current()}>
            {t("nas.retry")}
          </button>
        </p>
      )}
      {shown.map((view) => {
        // While the program does not answer, a running attempt may have ended with it.
        const unknown = !connected && nasAttemptActive(view);
        const active = !unknown && nasAttemptActive(view);
        // Shown only while it runs, so never 100: an attempt is not archived until it ends verified.
        const percent = view.bytesTotal > 0 ? Math.min(99, Math.max(0, Math.floor((view.bytesDone / view.bytesTotal) * 100))) : 0;
        const showsProgress =
          !unknown && view.state === "running" && ["checkingSource", "copying", "verifying"].includes(view.phase) && view.bytesTotal > 0;
        return (
          <div key={view.id} className="pd-nas-attempt">
            <div className="pd-rail-head">
              <strong>{t("nas.title")}</strong>
              <span className="pd-nas-state">
                {active && <Spinner />}
                {unknown ? t(unknownKey) : t(`nas.state.${view.state}`)}
              </span>
              {active ? (
                <button type="button" className="btn btn-small" disabled={busy} onClick={() => void run(() => cancelNetworkArchive(view.id))}>
                  {t("nas.cancel")}
                </button>
              ) : view.state === "verified" || view.recoveryAction === "resume" ? (
                <button
                  type="button"
                  className="btn btn-small"
                  disabled={busy || anyActive}
                  onClick={() => void run(() => resumeNetworkArchive(view.id))}
                >
                  {t(view.state === "verified" ? "nas.recheck" : "nas.resume")}
                </button>
              ) : view.recoveryAction === "newAttempt" ? (
                <button
                  type="button"
                  className="btn btn-small"
                  disabled={busy || anyActive}
                  onClick={() =>
                    void run(() =>
                      startNetworkArchive({ projectId: view.projectId, targetDir: view.targetDir, excludes: view.excludes }),
                    )
                  }
                >
                  {t("nas.newAttempt")}
                </button>
              ) : null}
            </div>
            {active && view.state !== "queued" && <div>{t(`nas.phase.${view.phase}`)}</div>}
            {showsProgress && (
              <>
                <div className="pd-bar">
                  <span style={{ width: `${percent}%` }} />
                </div>
                <div>
                  {t("nas.phaseProgress", { n: percent })} ·{" "}
                  {t("nas.files", { done: view.filesDone, total: view.filesTotal })}
                </div>
              </>
            )}
            {active && view.currentFile && <div className="pd-path">{view.currentFile}</div>}
            {view.state === kUnreadableState ? (
              <>
                <p className="pd-error">{t("nas.unreadableHint")}</p>
                <div className="pd-path pd-selectable">{view.id}</div>
                {unreadableReason(t, view.message) && <div className="pd-path">{unreadableReason(t, view.message)}</div>}
              </>
            ) : (
              view.message && <p>{programText(view.message, t)}</p>
            )}
            {view.recoveryAction === "newAttempt" && <p>{t("nas.newAttemptHint")}</p>}
            <dl className="pd-nas-facts">
              <dt>{t("nas.target")}</dt>
              <dd className="pd-path">{view.targetDir}</dd>
              {view.targetPath && (
                <>
                  <dt>{t("nas.taskFolder")}</dt>
                  <dd className="pd-path pd-selectable">{view.targetPath}</dd>
                </>
              )}
              {view.state !== "unreadable" && (
                <>
                  <dt>{t("nas.excludes")}</dt>
                  <dd>{view.excludes.length > 0 ? view.excludes.join(" · ") : t("nas.noExcludes")}</dd>
                </>
              )}
            </dl>
            {view.state === "verified" && <p>{t("nas.verifiedHint")}</p>}
            <p className="pd-muted">{t("nas.localRetained")}</p>
          </div>
        );
      })}
      {hidden > 0 && (
        <button type="button" className="btn btn-small btn-ghost" onClick={() => setShowHistory(!showHistory)}>
          {showHistory ? t("nas.hideHistory") : t("nas.showHistory", { n: hidden })}
        </button>
      )}
    </section>
  );
}
