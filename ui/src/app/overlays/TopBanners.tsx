import { FileWarning, History, TriangleAlert, X } from "lucide-react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { kReducedTransition, kStandardTransition, overlayMotion } from "../../components/motion";
import { useI18n } from "../../i18n/langStore";
import { programText } from "../../i18n/programTexts";
import { dismissInterrupted, interruptedSessions, resumeInterruptedCopy } from "../../ipc/commands/copies";
import { migrationWarning } from "../../ipc/commands/legacy";
import { presetsSetAside } from "../../ipc/commands/presets";
import { cardTaskStore, noteTaskCard } from "../../ipc/stores/cardTaskStore";
import { useConnection } from "../../ipc/stores/connectionStore";
import type { InterruptedSession } from "../../ipc/types";
import { formatError } from "../formatError";
import { followInterruptedSessions, kMaxSessions, type ListedSession } from "./interruptedSessions";

// The banners centred at the top: copies an earlier run left unfinished, a migration of the
// earlier build's data that did not complete, and a presets file that could not be read and was
// kept aside. Each is read once per start; the copies again once the program has stored what
// their runs left.
export function TopBanners() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const reduced = useReducedMotion() ?? false;
  const [sessions, setSessions] = useState<ListedSession[]>([]);
  // A session whose stored row could not be read is counted and dismissed with the others, but
  // cannot be resumed: its card and project are not known.
  const resumable = sessions.find((session): session is InterruptedSession => !session.unreadable);
  const [resumeError, setResumeError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [warning, setWarning] = useState<string | null>(null);
  const [keptPresets, setKeptPresets] = useState<{ file: string; reason: string } | null>(null);
  const connection = useConnection();

  useEffect(() => {
    let live = true;
    const stopSessions = followInterruptedSessions(setSessions);
    migrationWarning().then(
      (text) => live && typeof text === "string" && text !== "" && setWarning(text),
      () => undefined,
    );
    presetsSetAside().then(
      (kept) => live && kept && typeof kept.file === "string" && setKeptPresets(kept),
      () => undefined,
    );
    return () => {
      live = false;
      stopSessions();
    };
  }, []);

  // A dismissal whose clean-up could not reach a disk keeps those copies listed: they come back
  // with the reason.
  const dismissAll = () => {
    dismissInterrupted().catch((error: unknown) => {
      setResumeError(error);
      interruptedSessions().then(
        (list) => Array.isArray(list) && setSessions(list.slice(0, kMaxSessions)),
        () => undefined,
      );
    });
    setSessions([]);
    setResumeError(null);
  };

  // Works on the newest session that can be read: with its card mounted it resumes, otherwise it
  // lets that session go and opens the set-up for its project.
  const resume = async () => {
    const session = resumable;
    if (!session || busy) return;
    const card = cardTaskStore.get().volumes.find((v) => v.isCameraCard && v.label === session.cardLabel);
    if (!card) {
      void dismissInterrupted(session.id).catch(() => undefined);
      setSessions((list) => list.filter((s) => s.id !== session.id));
      navigate(`/ingest?project=${encodeURIComponent(session.projectId)}`);
      return;
    }
    setBusy(true);
    try {
      const taskId = await resumeInterruptedCopy(session.id, card.mountPoint);
      noteTaskCard(taskId, card.mountPoint);
      setSessions((list) => list.filter((s) => s.id !== session.id));
      setResumeError(null);
      navigate(`/ingest?task=${encodeURIComponent(taskId)}`);
    } catch (error) {
      setResumeError(error);
    } finally {
      setBusy(false);
    }
  };

  // While the program does not answer, its banner alone stands at the top: these ask of the
  // program, and come back once it answers.
  if (connection !== "connected") return null;

  const motionProps = overlayMotion(reduced, "translate3d(0px, -8px, 0px)", "translate3d(0px, -6px, 0px)", "translate3d(0px, 0px, 0px)");
  const transition = reduced ? kReducedTransition : kStandardTransition;
  return (
    <>
      <AnimatePresence>
        {sessions.length > 0 && (
          <motion.aside
            className="top-banner interrupted-banner"
            role="alert"
            aria-labelledby="interrupted-title"
            {...motionProps}
            transition={transition}
          >
            <History size={18} className="top-banner-icon" />
            <div className="overlay-text">
              <p id="interrupted-title" className="overlay-title">
                {t("app.interruptedTitle")}
              </p>
              <p className="overlay-body">
                {resumeError !== null ? formatError(resumeError, t) : t("app.interruptedBody", { n: sessions.length })}
              </p>
              {sessions.map((session) =>
                !session.unreadable && session.message ? (
                  <p key={session.id} className="overlay-body">
                    {programText(session.message, t)}
                  </p>
                ) : null,
              )}
            </div>
            <div className="top-banner-actions">
              <button type="button" className="btn btn-small" onClick={dismissAll}>
                {t("app.interruptedDismiss")}
              </button>
              {resumable && (
                <button type="button" className="btn btn-primary btn-small" disabled={busy} onClick={() => void resume()}>
                  {t("app.interruptedResume")}
                </button>
              )}
            </div>
          </motion.aside>
        )}
      </AnimatePresence>
      <AnimatePresence>
        {warning && (
          <motion.aside
            className={`top-banner migration-banner${sessions.length > 0 ? " is-lowered" : ""}`}
            role="alert"
            title={warning}
            {...motionProps}
            transition={transition}
          >
            <TriangleAlert size={18} className="top-banner-icon" />
            <div className="overlay-text">
              <p className="overlay-title">{t("app.migrationWarningTitle")}</p>
              <p className="overlay-body">{t("app.migrationWarningBody")}</p>
            </div>
            <button type="button" className="icon-btn overlay-close" aria-label={t("app.dismiss")} onClick={() => setWarning(null)}>
              <X />
            </button>
          </motion.aside>
        )}
      </AnimatePresence>
      <AnimatePresence>
        {keptPresets && (
          <motion.aside
            className={`top-banner presets-banner${["", " is-lowered", " is-lowered-twice"][(sessions.length > 0 ? 1 : 0) + (warning ? 1 : 0)]}`}
            role="alert"
            title={keptPresets.reason}
            {...motionProps}
            transition={transition}
          >
            <FileWarning size={18} className="top-banner-icon" />
            <div className="overlay-text">
              <p className="overlay-title">{t("app.presetsSetAsideTitle")}</p>
              <p className="overlay-body">{t("app.presetsSetAsideBody", { file: keptPresets.file })}</p>
            </div>
            <button type="button" className="icon-btn overlay-close" aria-label={t("app.dismiss")} onClick={() => setKeptPresets(null)}>
              <X />
            </button>
          </motion.aside>
        )}
      </AnimatePresence>
    </>
  );
}
