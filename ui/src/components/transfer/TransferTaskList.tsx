import { FolderOpen } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatError } from "../../app/formatError";
import { formatBytes, formatDuration } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import type { Translate } from "../../i18n/translate";
import { cancelTransferTask, retryTransferTask } from "../../ipc/commands/transfers";
import { revealInFileManager } from "../../ipc/plugins/opener";
import { useConnection, useUnknownStateKey } from "../../ipc/stores/connectionStore";
import { transferStateUnderWay, transferStore } from "../../ipc/stores/transferStore";
import type { TransferTaskSnapshot } from "../../ipc/types";
import { useStore } from "../../lib/store";
import { Disclosure } from "../Disclosure";
import { nextRate, secondsLeft, type RateSample } from "./rateEstimate";
import { kUnreadableState, unreadableReason } from "../../lib/unreadableRecord";
import { destinationVerifyNoteKey, percent, taskAction, translateTransferMessage, type DestinationProgress } from "./transferModel";
import "./transfer.css";

// How often the speed of a running task is measured again without a new snapshot.
const kRemeasureMs = 1000;

interface Task extends TransferTaskSnapshot {
  kind: string;
  projectName: string | null;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  currentFile: string | null;
  destinations: DestinationProgress[];
  verify: string;
  message: string | null;
  failed: { sourcePath: string; destination: string; reason: string }[];
}

// Every transfer task the program knows (or one project's), newest first, with its progress,
// its destinations and what the user can still do with it.
export function TransferTaskList({ projectId }: { projectId?: string }) {
  const { t } = useI18n();
  const { tasks, taskError, monitorError } = useStore(transferStore);
  const shown = (projectId ? tasks.filter((task) => task.projectId === projectId) : tasks) as Task[];
  const storeError = taskError || monitorError;
  if (shown.length === 0 && !storeError) return null;
  return (
    <section className="transfer-tasks" aria-labelledby="transfer-tasks-title">
      <h2 id="transfer-tasks-title">{t("transfer.tasks")}</h2>
      {storeError && (
        <p role="alert" className="transfer-error">
          {translateTransferMessage(t, storeError)}
        </p>
      )}
      {shown.length === 0 ? (
        <p className="transfer-hint">{t("transfer.emptyTasks")}</p>
      ) : (
        <ul className="transfer-task-cards">
          {shown.map((task) =>
            task.state === kUnreadableState ? <UnreadableTaskCard key={task.id} task={task} /> : <TaskCard key={task.id} task={task} />,
          )}
        </ul>
      )}
    </section>
  );
}

// Speed and time left of a running task, from the bytes its snapshots report over time. The
// bytes are measured once a second whether or not a snapshot came: a copy that stopped moving (a
// disk that no longer answers) lets its speed fall and its time left grow, instead of showing the
// last speed it had. A snapshot only updates what the next measurement reads: setting the sample
// on every snapshot would queue a render after each one, and a copy of many small files sends
// snapshots faster than the renders finish, which React stops as an endless update loop.
function useRate(task: Task): RateSample | null {
  const [sample, setSample] = useState<RateSample | null>(null);
  const running = transferStateUnderWay(task.state);
  const bytes = useRef(task.bytesDone);
  useEffect(() => {
    bytes.current = task.bytesDone;
  }, [task.bytesDone]);
  useEffect(() => {
    if (!running) {
      setSample(null);
      return;
    }
    const measure = () => setSample((previous) => nextRate(previous, task.state, Date.now(), bytes.current));
    measure();
    const timer = setInterval(measure, kRemeasureMs);
    return () => clearInterval(timer);
  }, [running, task.state]);
  return sample;
}

function TaskCard({ task }: { task: Task }) {
  const { t } = useI18n();
  const [acting, setActing] = useState(false);
  const [error, setError] = useState("");
  // While the program does not answer, the last snapshot of a running task says nothing about
  // it any more: neither its state nor its progress is shown as if known, and it cannot be cancelled.
  const unknown = useConnection() !== "connected" && transferStateUnderWay(task.state);
  const unknownKey = useUnknownStateKey();
  const value = percent(task.state, task);
  const rate = useRate(task);
  const left = secondsLeft(rate, task.bytesTotal);
  const title = task.projectName ?? t(task.kind === "projectAssets" ? "asset.title" : "nav.copy");
  const action = unknown ? null : taskAction(task.state);

  async function act(action: () => Promise<unknown>) {
    setActing(true);
    setError("");
    try {
      await action();
    } catch (failure) {
      setError(formatError(failure, t));
    } finally {
      setActing(false);
    }
  }

  return (
    <li className={`transfer-task is-${task.state}${unknown ? " is-unknown" : ""}`} data-task-id={task.id}>
      <div className="transfer-task-head">
        <strong>{title}</strong>
        <span className="transfer-task-state">{unknown ? t(unknownKey) : t(`transfer.state.${task.state}`)}</span>
        <span className="transfer-task-percent">{unknown ? "?" : `${value}%`}</span>
      </div>
      <div
        className="transfer-bar"
        role="progressbar"
        aria-label={title}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={unknown ? undefined : value}
      >
        <span style={{ width: `${value}%` }} />
      </div>
      <p className="transfer-task-line">
        {t("transfer.progress", { done: task.filesDone, total: task.filesTotal })} · {formatBytes(task.bytesDone)} /{" "}
        {formatBytes(task.bytesTotal)} · {t(`transfer.verify.${task.verify}`)}
      </p>
      {transferStateUnderWay(task.state) && !unknown && rate?.rate != null && (
        <p className="transfer-task-rate">
          {formatBytes(rate.rate)}/s{left !== null && ` · ${t("ingest.eta", { time: formatDuration(t, left) })}`}
        </p>
      )}
      {task.currentFile && !unknown && (
        <p className="transfer-current" title={task.currentFile}>
          {task.currentFile}
        </p>
      )}
      {task.message && <p className="transfer-blocker">{translateTransferMessage(t, task.message)}</p>}
      <ul className="transfer-task-destinations">
        {task.destinations.map((d, i) => (
          <li key={d.path}>
            <strong title={d.path}>{destinationRole(t, task, i)}</strong>
            <small title={d.path}>{task.destinations.length > 1 ? `${d.label} · ${d.path}` : d.path}</small>
            <span>
              {unknown && transferStateUnderWay(d.state) ? t(unknownKey) : `${t(`transfer.state.${d.state}`)} · ${percent(d.state, d)}%`}
            </span>
            <DestinationNote destination={d} />
            {/* A destination that ended done may still say something: which files it set aside. */}
            {d.message && (
              <span className={d.state === "done" ? "transfer-note" : "transfer-blocker"}>{translateTransferMessage(t, d.message)}</span>
            )}
            <button type="button" className="btn btn-small" onClick={() => void revealInFileManager(d.path).catch(() => undefined)}>
              <FolderOpen size={14} />
              {t("transfer.open")}
            </button>
          </li>
        ))}
      </ul>
      {task.failed.length > 0 && (
        <Disclosure title={t("transfer.failedFiles", { n: task.failed.length })}>
          <ul className="transfer-failed">
            {task.failed.map((f, i) => (
              <li key={i}>
                <span>{f.sourcePath}</span> <small title={f.destination}>{failureDestination(t, task, f.destination)}</small>{" "}
                <span>{translateTransferMessage(t, f.reason)}</span>
              </li>
            ))}
          </ul>
        </Disclosure>
      )}
      <div className="transfer-task-actions">
        {action === "cancel" ? (
          <button type="button" className="btn" disabled={acting} onClick={() => void act(() => cancelTransferTask(task.id))}>
            {t("transfer.cancel")}
          </button>
        ) : action === "retry" ? (
          <button type="button" className="btn" disabled={acting} onClick={() => void act(() => retryTransferTask(task.id))}>
            {t("transfer.retry")}
          </button>
        ) : null}
      </div>
      {error && (
        <p role="alert" className="transfer-error">
          {translateTransferMessage(t, error)}
        </p>
      )}
    </li>
  );
}

// A stored task whose record could not be read: its id and why, and nothing more, since
// neither its kind nor its progress nor how it ended is known.
function UnreadableTaskCard({ task }: { task: Task }) {
  const { t } = useI18n();
  const reason = unreadableReason(t, task.message);
  return (
    <li className={`transfer-task is-${kUnreadableState}`} data-task-id={task.id}>
      <div className="transfer-task-head">
        <strong className="transfer-task-id">{t("transfer.unreadableTitle", { id: task.id })}</strong>
        <span className="transfer-task-state">{t("record.unreadable")}</span>
      </div>
      <p className="transfer-blocker">{t("transfer.unreadableHint")}</p>
      {reason && <p className="transfer-task-reason">{reason}</p>}
    </li>
  );
}

// Two destinations often end in a folder of the same name (a project's folder on its work and
// its backup disk): each is led by its role, an import's by work or backup, a copy's by its number.
function destinationRole(t: Translate, task: Task, index: number): string {
  if (task.kind === "projectAssets" && task.destinations.length > 1) return t(index === 0 ? "ingest.workDisk" : "ingest.backupDisk");
  return task.destinations.length > 1 ? t("transfer.destination", { n: index + 1 }) : task.destinations[index].label;
}

// A failed file's destination by the role of the destination it was bound for; its path where it
// is none of them.
function failureDestination(t: Translate, task: Task, path: string): string {
  const index = task.destinations.findIndex((d) => d.path === path);
  return index < 0 ? path : task.destinations.length > 1 ? destinationRole(t, task, index) : task.destinations[index].label;
}

function DestinationNote({ destination }: { destination: DestinationProgress }) {
  const { t } = useI18n();
  const key = destinationVerifyNoteKey(destination);
  if (!key) return null;
  return <span className={key === "transfer.verified" ? "transfer-ok" : undefined}>{t(key)}</span>;
}
