import { AlertTriangle, ArrowDown, ArrowUp, Check, HardDrive, MemoryStick, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { formatBytes, formatDuration } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { cancelTask, reorderTasks } from "../../ipc/commands/copies";
import { reorderQueuedTasks } from "../../ipc/stores/cardTaskStore";
import { useConnection, useUnknownStateKey } from "../../ipc/stores/connectionStore";
import { taskProgressPercent } from "../../ipc/stores/taskMerge";
import type { DestStatus, TaskSnapshot, VolumeInfo } from "../../ipc/types";
import { focusIsWhereLeft } from "../../components/focus";
import { CopyRecoveryPanel } from "./CopyRecoveryPanel";
import { programText } from "../../i18n/programTexts";
import { destinationFolder, destinationHolding, destinationName, doneTitle, groupFailures, splitFailureReason, verificationLineOutcome, verificationOutcome, type FailureGroup } from "./taskResult";
import { CopyReportViewer } from "../../components/reports/CopyReportViewer";
import { forgetCopyReport, requestCopyReport } from "../../components/reports/copyReportText";
import { ShownPaths, tryReveal } from "../../components/ShownPaths";
import { ejectNoteText, filesLeftUnderFinalNames, keepsFirstOfTwoReads } from "./resultTexts";
import { queuedBehindText, runningStatusText } from "./runningStatus";
import { transferStore } from "../../ipc/stores/transferStore";
import { useStore } from "../../lib/store";
import { useCopyRetry } from "./useCopyRetry";
import { slotLabel } from "../../lib/presetNames";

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

// Index 0 is always the work copy and index 1 the backup: the role tells two destinations apart
// even where both carry the project folder's name.
export function destRole(t: T, index: number): string {
  return t(index === 0 ? "ingest.workDisk" : "ingest.backupDisk");
}

// A destination led by its role and its disk; its folder's label only where it says more.
function DestName({ t, dests, index }: { t: T; dests: DestStatus[]; index: number }) {
  const dest = dests[index];
  const name = destinationName(t, dests, index);
  return (
    <span className="ingest-dest-name" title={dest.path}>
      <strong>{name.role}</strong>
      {name.disk && <span className="ingest-dest-disk">{name.disk}</span>}
      {name.label && <span>{name.label}</span>}
      <span className="ingest-dest-path">{destinationFolder(dest.path)}</span>
    </span>
  );
}

// "Backup disk BACKUP-HDD": how a line that belongs to one destination begins.
function destinationLead(t: T, dests: DestStatus[], index: number): string {
  const name = destinationName(t, dests, index);
  return [name.role, name.disk || name.label].filter((part) => part !== "").join(" ");
}

// The focus moves to a view's heading when the view appears, so keyboard and screen-reader
// users land on what changed rather than on the page body. A view comes when a copy starts or
// ends, which may be long after the user's last step: focus the user gave elsewhere stays.
function useFocusOnShow<E extends HTMLElement>() {
  const ref = useRef<E | null>(null);
  useEffect(() => {
    if (focusIsWhereLeft()) ref.current?.focus({ preventScroll: true });
  }, []);
  return ref;
}

const kRingLength = 628;

export function Transfer({
  task,
  tasks,
  otherCard,
  onSetUpCard,
}: {
  task: TaskSnapshot;
  tasks: TaskSnapshot[];
  otherCard?: VolumeInfo;
  onSetUpCard: (mountPoint: string) => void;
}) {
  const { t } = useI18n();
  const connection = useConnection();
  const unknownKey = useUnknownStateKey();
  const heading = useFocusOnShow<HTMLHeadingElement>();
  // While the program does not answer, the last snapshot says nothing about the copy any more.
  const unknown = connection !== "connected";
  // The ring, the rows and the sidebar show the one figure as it is: a number that counts up to
  // it lags behind whenever frames are scarce (a busy machine, a window in the background).
  const whole = taskProgressPercent(task);
  const phase = unknown ? t(unknownKey) : phaseText(t, task.state);
  const { tasks: transfers } = useStore(transferStore);
  const status = unknown ? phase : (queuedBehindText(t, task, tasks, transfers) ?? runningStatusText(t, task, phase));
  const rate = !unknown && task.bytesPerSec > 0 ? `${formatBytes(task.bytesPerSec)}/s` : phase;
  // No time left is shown once the bytes are all done: the last checks are still under way.
  const eta = !unknown && typeof task.etaSecs === "number" && task.etaSecs > 0 ? t("ingest.eta", { time: formatDuration(t, task.etaSecs) }) : phase;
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
    <section className={`ingest-transfer${unknown ? " is-unknown" : ""}`} aria-labelledby="ingest-transfer-title">
      <h2 id="ingest-transfer-title" className="visually-hidden" tabIndex={-1} ref={heading}>
        {[task.cardLabel, t("ingest.step2")].filter(Boolean).join(" · ")}
      </h2>
      <div className="ingest-ring-wrap">
        <svg
          viewBox="0 0 240 240"
          className="ingest-ring"
          role="progressbar"
          aria-label={phase}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={unknown ? undefined : whole}
        >
          <circle cx="120" cy="120" r="100" className="ingest-ring-track" />
          <circle
            cx="120"
            cy="120"
            r="100"
            className="ingest-ring-fill"
            // A round cap would draw a dot at 0 %.
            visibility={whole > 0 ? "visible" : "hidden"}
            strokeDasharray={`${(kRingLength * whole) / 100} ${kRingLength}`}
          />
        </svg>
        <div className="ingest-ring-text">
          <span className="ingest-ring-number">
            {unknown ? "?" : whole}
            {!unknown && <small>%</small>}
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
        {task.dests.map((d, i) => (
          <li key={`${d.path}-${i}`} className={d.ok ? "" : "is-lost"}>
            <span className="ingest-dest-icon">{d.ok ? <HardDrive size={16} aria-hidden="true" /> : <X size={16} aria-hidden="true" />}</span>
            <span className="ingest-dest-label">
              <DestName t={t} dests={task.dests} index={i} />
              {d.note && <span className="ingest-dest-note">{programText(d.note, t)}</span>}
            </span>
            <span className="ingest-dest-bar" aria-hidden="true">
              <span style={{ width: `${d.ok ? whole : 0}%` }} />
            </span>
            <span className="ingest-dest-percent">{unknown ? "?" : `${d.ok ? whole : 0}%`}</span>
          </li>
        ))}
      </ul>
      {!unknown && (
        <div className="ingest-cancel">
          <button type="button" className="btn btn-ghost ingest-cancel-button" onClick={() => void cancelTask(task.id).catch(() => undefined)}>
            {t("ingest.cancelBtn")}
          </button>
          <span>{t("ingest.cancelHint")}</span>
        </div>
      )}
      {otherCard && !unknown && (
        <button type="button" className="btn ingest-another" onClick={() => onSetUpCard(otherCard.mountPoint)}>
          <MemoryStick size={15} aria-hidden="true" />
          {t("ingest.setUpAnother")} · {otherCard.label}
        </button>
      )}
      {queued.length > 0 && (
        <section className="ingest-queue" aria-labelledby="ingest-queue-title">
          <h3 id="ingest-queue-title">{t("ingest.queueTitle", { n: queued.length })}</h3>
          <ol>
            {queued.map((x, i) => (
              <li key={x.id}>
                <span className="ingest-queue-text">
                  <strong>{[String(x.cardLabel ?? ""), slotLabel(String(x.cameraSlot ?? ""), t)].filter(Boolean).join(" · ")}</strong>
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

const kShownFailures = 50;

// A failure led by the destination it was bound for, where it was bound for one. Files that failed
// alike are one line: the reason once, the files folded under it.
function FailureLine({ t, group, dests }: { t: T; group: FailureGroup; dests: DestStatus[] }) {
  const { short, detail } = splitFailureReason(programText(group.reason, t));
  const index = group.destIndex;
  const single = group.files.length === 1;
  const rest = [single ? programText(group.files[0], t) : "", group.destLabel, short].filter((part) => part !== "");
  return (
    <li>
      {index >= 0 && <strong className="ingest-failure-dest">{destinationLead(t, dests, index)}</strong>}
      {index >= 0 && rest.length > 0 && " · "}
      {rest.join(" · ")}
      {!single && (
        <details className="ingest-failure-files">
          <summary>{t("ingest.failedFiles", { n: group.files.length })}</summary>
          <ul>
            {group.files.slice(0, kShownFailures).map((file, i) => (
              <li key={i}>{programText(file, t)}</li>
            ))}
            {group.files.length > kShownFailures && <li>{t("ingest.failedFilesMore", { n: group.files.length - kShownFailures })}</li>}
          </ul>
        </details>
      )}
      {detail && (
        <details className="ingest-failure-details">
          <summary>{t("ingest.failureDetails")}</summary>
          <span>{detail}</span>
        </details>
      )}
    </li>
  );
}

// A destination the copy gave up, with the program's reason and its folder named in full: what
// happened to it comes before what it did to the files.
function LostDestinations({ t, dests }: { t: T; dests: DestStatus[] }) {
  const lost = dests.flatMap((d, i) => (d.ok || !d.note ? [] : [i]));
  if (lost.length === 0) return null;
  return (
    <ul className="ingest-done-lost" role="alert">
      {lost.map((i) => (
        <li key={i}>
          <strong>{destinationLead(t, dests, i)}</strong> · {programText(dests[i].note ?? "", t)}
          <span className="ingest-done-lost-path">{dests[i].path}</span>
        </li>
      ))}
    </ul>
  );
}

export function Done({
  task,
  otherCard,
  onAgain,
  onRetried,
}: {
  task: TaskSnapshot;
  // A card inserted while this result is shown: the next copy is offered for it by name.
  otherCard?: VolumeInfo;
  onAgain: () => void;
  onRetried: (id: string) => void;
}) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const heading = useFocusOnShow<HTMLHeadingElement>();
  const state = task.state;
  const r = task.result;
  const { blocked, setBlocked, retrying, retry, errorText: retryError } = useCopyRetry(task.id, onRetried);
  const [shown, setShown] = useState<{ kind: "report" | "mhl"; failure: unknown } | null>(null);
  const [viewing, setViewing] = useState(false);
  // A report read ahead for a viewer never opened is let go with the result.
  useEffect(() => () => forgetCopyReport(task.id), [task.id]);

  const slot = slotLabel(task.cameraSlot, t);
  const title = doneTitle(t, task);
  const eject = r?.ejectNote ? ejectNoteText(t, r.ejectNote) : null;
  const message = task.message ?? "";
  const messageShown = message !== "";
  const subtitle =
    (messageShown ? programText(message, t) : "") ||
    eject?.text ||
    (task.roll ? t("ingest.doneSub", { slot, roll: task.roll }) : t("ingest.doneSubNoRoll", { slot }));
  const failed = r?.failed ?? [];
  const verifyDesc = r?.verifyDesc ?? [];
  const mhlPaths = r?.mhlPaths ?? [];
  const reportPath = r?.reportPath ?? "";
  const skipped = r?.skippedFiles ?? 0;
  const verification = r ? verificationOutcome(r, task.dests) : "none";
  const failureGroups = groupFailures(task.dests, failed);
  // A failed copy's next step is to finish it; another card comes after.
  const retryLeads = state === "failed";
  // The file manager is asked to show the file; its path is shown as well, as nothing may open.
  const show = async (kind: "report" | "mhl", path: string) => {
    setShown({ kind, failure: null });
    const failure = await tryReveal(path);
    // Nothing could open the report: the window offers to show it, so its text is read now.
    if (kind === "report" && failure !== null) void requestCopyReport(task.id).catch(() => undefined);
    setShown((current) => (current?.kind === kind ? { kind, failure } : current));
  };

  return (
    <section className={`ingest-done is-${state}`} data-testid="copy-result" aria-labelledby="ingest-done-title">
      <span className={`ingest-done-mark is-${state}`} aria-hidden="true">
        {state === "done" ? <Check size={44} strokeWidth={2.4} /> : state === "cancelled" ? <X size={40} /> : <AlertTriangle size={38} />}
      </span>
      <h2 id="ingest-done-title" className="ingest-done-title" tabIndex={-1} ref={heading}>
        {title}
      </h2>
      <LostDestinations t={t} dests={task.dests} />
      <p className="ingest-done-sub">{subtitle}</p>
      {!messageShown && eject?.detail && <p className="ingest-done-line">{eject.detail}</p>}
      {r && (
        <dl className="ingest-tiles">
          <div>
            <dt>{t("ingest.statFiles")}</dt>
            {/* A clip written beside a file it must not replace was copied all the same. */}
            <dd>{r.copiedFiles + r.renamedFiles}</dd>
          </div>
          <div>
            <dt>{t("dash.sizeLabel")}</dt>
            <dd>{formatBytes(r.totalBytes)}</dd>
          </div>
          <div>
            <dt>{t("ingest.statElapsed")}</dt>
            <dd>{formatDuration(t, r.durationSecs)}</dd>
          </div>
          <div>
            <dt>{t("ingest.statVerify")}</dt>
            <dd>
              {verification === "none" ? (
                "—"
              ) : verification === "notRun" ? (
                <span className="is-not-run">{t("ingest.notVerified")}</span>
              ) : verification === "cancelled" ? (
                <span className="is-not-run">{t("ingest.verifyCancelledShort")}</span>
              ) : verification === "givenUp" ? (
                <span className="is-not-run">{t("ingest.verifyGivenUp")}</span>
              ) : verification === "passed" ? (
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
          {task.dests[i] ? `${destinationLead(t, task.dests, i)} · ` : ""}
          {verificationLineOutcome(line, task.dests[i]) === "givenUp" ? t("ingest.verifyDestGivenUp") : programText(line, t)}
        </p>
      ))}
      {(r?.setAside ?? []).map((file) => (
        <p key={`${file.destIndex}-${file.relPath}`} className="ingest-done-line" data-testid="set-aside">
          {task.dests[file.destIndex] ? `${destinationLead(t, task.dests, file.destIndex)} · ` : ""}
          {t(file.ownNameVerified === false ? "ingest.setAsideOnlyLine" : "ingest.setAsideLine", {
            path: file.relPath,
            aside: file.setAsideAs,
          })}
        </p>
      ))}
      {task.dests.length > 0 && (
        <ul className="ingest-done-dests">
          {task.dests.map((d, i) => (
            <li key={`${d.path}-${i}`} className={d.ok ? "" : "is-lost"}>
              <HardDrive size={14} aria-hidden="true" />
              <DestName t={t} dests={task.dests} index={i} />
            </li>
          ))}
        </ul>
      )}
      {failed.length > 0 && (
        <div className="ingest-failed-box" role="alert">
          <strong>{t("ingest.failedList", { n: failed.length })}</strong>
          <ul>
            {failureGroups.slice(0, kShownFailures).map((group, i) => (
              <FailureLine key={i} t={t} group={group} dests={task.dests} />
            ))}
          </ul>
        </div>
      )}
      {state !== "done" && (
        <CopyRecoveryPanel
          taskId={task.id}
          left={filesLeftUnderFinalNames(failed).map((file) => ({
            path: file.relPath,
            destIndex: file.destIndex,
            where: file.destIndex !== undefined && task.dests[file.destIndex] ? destinationLead(t, task.dests, file.destIndex) : file.destLabel,
            ...(keepsFirstOfTwoReads(file) ? { readTwice: true } : {}),
          }))}
          onBlockedChange={setBlocked}
        />
      )}
      <div className="ingest-done-actions">
        {retryLeads && (
          <button type="button" className="btn btn-primary" disabled={blocked || retrying} onClick={() => void retry()}>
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
        <button type="button" className={retryLeads ? "btn" : "btn btn-primary"} onClick={onAgain}>
          {otherCard ? `${t("ingest.setUpAnother")} · ${otherCard.label}` : t("ingest.copyAgain")}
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
              : mhlPaths.map((path) => {
                  const index = destinationHolding(task.dests, path);
                  return { label: index < 0 ? "MHL" : destinationLead(t, task.dests, index), path };
                })
          }
        />
      )}
      {/* Nothing could open the report: the window shows it itself. */}
      {shown?.kind === "report" && shown.failure !== null && (
        <button type="button" className="btn" onClick={() => setViewing(true)}>
          {t("ingest.viewReportHere")}
        </button>
      )}
      {viewing && <CopyReportViewer taskId={task.id} onClose={() => setViewing(false)} />}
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
