import { ShieldCheck, TriangleAlert, X } from "lucide-react";
import { formatBytes, formatDateTime } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { isUnreadableEntry, unreadableReason, type UnreadableEntry } from "../../lib/unreadableRecord";
import { programText, verifySummaryLines } from "../../i18n/programTexts";
import { destRole } from "../ingest/TaskViews";
import { durationText, sessionSucceeded, type CopySessionSummary } from "./detailModel";
import { isStoppedSession, SessionRecovery } from "./SessionRecovery";
import { slotLabel } from "../../lib/presetNames";

// The chain of custody: every card copy of the project, newest first, on one vertical line.
export function SessionTimeline({
  sessions,
  reveal,
}: {
  sessions: (CopySessionSummary | UnreadableEntry)[];
  reveal: (path: string) => void;
}) {
  const { t, lang } = useI18n();
  return (
    <section className="pd-panel pd-timeline" data-layout-block="timeline">
      <h2>{t("detail.chain")}</h2>
      {sessions.length === 0 ? (
        <p className="pd-empty">{t("detail.noSessions")}</p>
      ) : (
        <ol className="pd-sessions">
          {sessions.map((session, index) => {
            if (isUnreadableEntry(session)) return <UnreadableSession key={`unreadable:${index}`} session={session} />;
            const ok = sessionSucceeded(session);
            const result = (session.verifyResult ?? "").trim();
            return (
              <li key={session.id} className="pd-session" data-testid="session">
                <span className={`pd-dot ${ok ? "ok" : "bad"}`} aria-hidden="true" />
                <div className="pd-session-head">
                  <strong>{session.cardLabel}</strong>
                  <span className="pd-tag">{slotLabel(session.cameraSlot, t)}</span>
                  {session.rollName && <span className="pd-tag">{session.rollName}</span>}
                </div>
                <div className="pd-session-line">
                  {formatDateTime(session.startedAt, lang)} · {session.fileCount.toLocaleString()} {t("detail.files")} ·{" "}
                  {formatBytes(session.totalBytes)} · {durationText(session.durationSecs)}
                </div>
                <div className="pd-session-tags">
                  {(result ? verifySummaryLines(result) : [""]).map((line, i, lines) => (
                    <span key={i} className={`pd-tag ${ok ? "success" : "failure"}`}>
                      {ok ? <ShieldCheck size={13} aria-hidden="true" /> : <X size={13} aria-hidden="true" />}
                      {/* One line per destination, led by its role, where the copy went to more than one. */}
                      {lines.length > 1 && `${destRole(t, i)} · `}
                      {line ? programText(line, t) : t("detail.noVerifyResult")}
                    </span>
                  ))}
                  {session.reportPath && (
                    <button type="button" className="btn btn-small btn-ghost" onClick={() => reveal(session.reportPath!)}>
                      {t("detail.report")}
                    </button>
                  )}
                  {session.mhlPath && (
                    <button type="button" className="btn btn-small btn-ghost" onClick={() => reveal(session.mhlPath!)}>
                      MHL
                    </button>
                  )}
                  {session.destinations.map((destination, index) => (
                    <span key={destination} className="pd-tag pd-path" title={destination}>
                      {/* The first root is the work copy, the second the backup. */}
                      <strong>{t(index === 0 ? "ingest.workDisk" : "ingest.backupDisk")}</strong> {destination}
                    </span>
                  ))}
                </div>
                {isStoppedSession(session.status) && <SessionRecovery sessionId={session.id} />}
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}

// A card copy whose stored row could not be read: its id and why; nothing else of it is known,
// so it offers no report, no list and no recovery.
function UnreadableSession({ session }: { session: UnreadableEntry }) {
  const { t } = useI18n();
  const reason = unreadableReason(t, session.reason);
  return (
    <li className="pd-session is-unreadable" data-testid="session" data-unreadable-session={session.id}>
      <span className="pd-dot bad" aria-hidden="true" />
      <div className="pd-session-head">
        <strong>{session.id === "" ? t("detail.sessionUnreadableNoId") : t("detail.sessionUnreadable", { id: session.id })}</strong>
        <span className="pd-tag failure">
          <TriangleAlert size={13} aria-hidden="true" />
          {t("record.unreadable")}
        </span>
      </div>
      <div className="pd-session-line">{t("detail.sessionUnreadableHint")}</div>
      {reason && <div className="pd-session-line">{reason}</div>}
    </li>
  );
}
