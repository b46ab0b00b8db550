import { Shield, ShieldCheck } from "lucide-react";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { useConnection, useUnknownStateKey } from "../../ipc/stores/connectionStore";
import type { ArchiveTaskSnapshot } from "../../ipc/types";
import { kUnreadableState, unreadableReason } from "../../lib/unreadableRecord";
import { archiveProgress, kActiveArchiveStates, kStoppedArchiveStates } from "./detailModel";
import { programText } from "../../i18n/programTexts";

const kTitles: Record<string, string> = {
  copying: "detail.archiveCopying",
  verifying: "detail.archiveVerifying",
  writingMhl: "detail.archiveMhl",
  done: "detail.archiveDone",
  failed: "detail.archiveFailed",
  cancelled: "detail.archiveCancelled",
  interrupted: "report.interrupted",
};
const kSteps = ["copying", "verifying", "writingMhl"];
const num = (value: unknown) => (typeof value === "number" ? value : 0);

// The local archive of the project: progress, the three steps, and cancel or retry.
export function ArchiveRail({
  task,
  retrying,
  cancel,
  retry,
}: {
  task: ArchiveTaskSnapshot;
  retrying: boolean;
  cancel: () => void;
  retry: () => void;
}) {
  const { t } = useI18n();
  const connected = useConnection() === "connected";
  const unknownKey = useUnknownStateKey();
  if (task.state === kUnreadableState) return <UnreadableArchiveRail task={task} />;
  // While the program does not answer, a running archive may have ended with it: neither its
  // step nor its progress is shown as known, and it cannot be cancelled.
  const unknown = !connected && kActiveArchiveStates.includes(task.state);
  const active = !unknown && kActiveArchiveStates.includes(task.state);
  const stopped = kStoppedArchiveStates.includes(task.state);
  const progress = archiveProgress(task);
  const reached = task.state === "done" ? kSteps.length : kSteps.indexOf(task.state) + 1;
  const excludes = Array.isArray(task.excludes) ? task.excludes : null;
  return (
    <section className={`pd-panel pd-archive-rail ${stopped ? `stopped is-${task.state}` : ""}${unknown ? " is-unknown" : ""}`} data-layout-block="archive">
      <div className="pd-rail-head">
        {task.state === "done" ? <ShieldCheck size={18} aria-hidden="true" /> : <Shield size={18} aria-hidden="true" />}
        <strong>{unknown ? t(unknownKey) : t(kTitles[task.state] ?? "detail.archiveCopying")}</strong>
        <span className="pd-rail-percent">{unknown ? "?" : `${Math.round(progress)}%`}</span>
      </div>
      <div className="pd-bar">
        <span style={{ width: `${progress}%` }} />
      </div>
      <ol className="pd-steps">
        {kSteps.map((step, index) => (
          <li key={step} className={!stopped && !unknown && index < reached ? "lit" : ""}>
            {t(kTitles[step])}
          </li>
        ))}
      </ol>
      <div className="pd-rail-figures">
        {t("detail.archiveFileProgress", {
          done: num(task.filesDone).toLocaleString(),
          total: num(task.filesTotal).toLocaleString(),
        })}{" "}
        · {formatBytes(num(task.bytesDone))} / {formatBytes(num(task.bytesTotal))}
        {/* The program leaves the last file in the snapshot after the end; it is no longer being worked on. */}
        {active && typeof task.currentFile === "string" && task.currentFile && <div className="pd-path">{task.currentFile}</div>}
      </div>
      {typeof task.message === "string" && task.message && (
        // Only a failure is an error: a cancel was asked for, and an interrupted run (the program
        // stopped under it) has no result either way until it is tried again.
        <p className={task.state === "failed" ? "pd-error" : stopped ? "pd-muted" : ""}>{programText(task.message, t)}</p>
      )}
      {active && (
        <button type="button" className="btn btn-small btn-danger" onClick={cancel}>
          {t("detail.cancelArchive")}
        </button>
      )}
      {stopped && excludes && (
        <button type="button" className="btn btn-small" disabled={retrying} onClick={retry}>
          {t("detail.retryArchive")}
        </button>
      )}
    </section>
  );
}

// An attempt whose stored record could not be read: neither its progress nor how it ended is
// known, so it shows only that, its id and why, and offers nothing.
function UnreadableArchiveRail({ task }: { task: ArchiveTaskSnapshot }) {
  const { t } = useI18n();
  const reason = unreadableReason(t, task.message);
  return (
    <section className="pd-panel pd-archive-rail stopped" data-layout-block="archive">
      <div className="pd-rail-head">
        <Shield size={18} aria-hidden="true" />
        <strong>{t("record.unreadable")}</strong>
      </div>
      <p className="pd-error">{t("detail.archiveUnreadable")}</p>
      <div className="pd-path pd-selectable">{task.id}</div>
      {reason && <div className="pd-path">{reason}</div>}
    </section>
  );
}
