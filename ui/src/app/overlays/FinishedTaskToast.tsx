import { CircleCheck, FileText, TriangleAlert, X } from "lucide-react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useLocation, useNavigate } from "react-router";
import { kPanelTransition, kReducedTransition, overlayMotion } from "../../components/motion";
import { useI18n } from "../../i18n/langStore";
import { cardTaskStore } from "../../ipc/stores/cardTaskStore";
import type { TaskSnapshot, TaskState } from "../../ipc/types";
import { useStore } from "../../lib/store";
import { loadSettings } from "../../settings/settings";
import { compareTaskStates, isIngestRoute, queueFinishedTask, watchedTaskId } from "./finishedTasks";
import { useDockSlot } from "./sidebarDock";
import { playTaskEndSound } from "./taskSounds";
import { queueVerifiedCopyRecording } from "./usageRecorder";

const kDoneToastMs = 10000;

// Follows the card-copy tasks: a copy that ends is announced with a sound and, unless the user
// is watching it, a toast; a verified copy is offered to the usage counter.
function useFinishedTaskQueue() {
  const { tasks } = useStore(cardTaskStore);
  const location = useLocation();
  const [queue, setQueue] = useState<TaskSnapshot[]>([]);
  const recorded = useRef<Map<string, TaskState> | null>(null);
  const where = useRef(location);
  where.current = location;

  useEffect(() => {
    const { newlyFinished, verifiedCompletions, recorded: next } = compareTaskStates(recorded.current, tasks);
    recorded.current = next;
    if (newlyFinished.length === 0) return;
    const watched = watchedTaskId(where.current.pathname, where.current.search);
    setQueue((current) =>
      newlyFinished.filter((task) => task.id !== watched).reduce((list, task) => queueFinishedTask(list, task), current),
    );
    const anyFailed = newlyFinished.some((task) => task.state === "failed");
    loadSettings().then(
      (settings) => settings.sound && playTaskEndSound(anyFailed),
      () => undefined,
    );
    verifiedCompletions.forEach(() => queueVerifiedCopyRecording());
  }, [tasks]);

  // Arriving at the task on the ingest page takes it out of the queue.
  useEffect(() => {
    const watched = watchedTaskId(location.pathname, location.search);
    if (watched) setQueue((current) => current.filter((task) => task.id !== watched));
  }, [location.pathname, location.search]);

  return { queue, remove: (id: string) => setQueue((current) => current.filter((task) => task.id !== id)) };
}

// Whether the done toast's countdown may run: each reason to pause is counted on its own.
function usePauseReasons(onIngest: boolean) {
  const [hidden, setHidden] = useState(() => document.visibilityState === "hidden");
  const [unfocused, setUnfocused] = useState(() => !document.hasFocus());
  const [hovered, setHovered] = useState(false);
  const [focusedInside, setFocusedInside] = useState(false);
  useEffect(() => {
    const onVisibility = () => setHidden(document.visibilityState === "hidden");
    const onFocus = () => setUnfocused(false);
    const onBlur = () => setUnfocused(true);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
    };
  }, []);
  return { paused: hidden || unfocused || hovered || focusedInside || onIngest, setHovered, setFocusedInside };
}

// `raised` stands it above the card prompt in the corner; where the window leaves the page no
// room beside it (`docked`), it stands in the sidebar's dock.
export function FinishedTaskToast({ raised, docked }: { raised: boolean; docked: boolean }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const location = useLocation();
  const reduced = useReducedMotion() ?? false;
  const { queue, remove } = useFinishedTaskQueue();
  const onIngest = isIngestRoute(location.pathname);
  const head = onIngest ? undefined : queue[0];
  const { paused, setHovered, setFocusedInside } = usePauseReasons(onIngest);
  const remaining = useRef(kDoneToastMs);

  // A new head starts a new countdown.
  useEffect(() => {
    remaining.current = kDoneToastMs;
  }, [queue[0]?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!head || head.state !== "done" || paused) return;
    const started = Date.now();
    const timer = setTimeout(() => remove(head.id), remaining.current);
    return () => {
      clearTimeout(timer);
      remaining.current = Math.max(0, remaining.current - (Date.now() - started));
    };
  }, [head?.id, head?.state, paused]); // eslint-disable-line react-hooks/exhaustive-deps

  const failed = head?.state === "failed";
  const title = failed ? t("ingest.failedTitle") : t("ingest.doneKept");
  const line = head ? [head.projectName ?? "", head.cardLabel ?? ""].filter((part) => part !== "").join(" · ") : "";
  const motionProps = overlayMotion(reduced, "translate3d(0px, 10px, 0px) scale(0.98)", "translate3d(0px, 6px, 0px) scale(0.98)");
  const dock = useDockSlot("toast", docked);
  const placement = dock ? " is-docked" : raised ? " is-raised" : "";
  const toast = (
    <AnimatePresence mode="wait">
      {head && (
        <motion.aside
          key={head.id}
          className={`overlay-card task-toast${failed ? " is-failed" : ""}${placement}`}
          role={failed ? "alert" : "status"}
          {...motionProps}
          transition={reduced ? kReducedTransition : kPanelTransition}
          onPointerEnter={() => setHovered(true)}
          onPointerLeave={() => setHovered(false)}
          onFocus={() => setFocusedInside(true)}
          onBlur={(event) => {
            if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedInside(false);
          }}
        >
          <button
            type="button"
            className="task-toast-open"
            aria-label={[t("app.openIngest"), title, line].filter((part) => part !== "").join(" — ")}
            onClick={() => {
              remove(head.id);
              navigate(`/ingest?task=${encodeURIComponent(head.id)}`);
            }}
          >
            <span className={`overlay-tile${failed ? " is-danger" : " is-success"}`}>
              {failed ? <TriangleAlert size={18} /> : <CircleCheck size={18} />}
            </span>
            <span className="overlay-text">
              {/* The space is not drawn between the two lines, but it keeps their words apart in
                  the visible text, which the button's label must contain. */}
              <span className="overlay-title">{title}</span>{" "}
              {line && <span className="overlay-body">{line}</span>}
            </span>
          </button>
          {/* The report of a card copy is filed under its task id. */}
          <button
            type="button"
            className="icon-btn task-toast-report"
            aria-label={`${t("report.openExport")} — ${line || title}`}
            onClick={() => {
              remove(head.id);
              navigate(`/ingest?report=${encodeURIComponent(`cardCopy:${head.id}`)}`);
            }}
          >
            <FileText />
          </button>
          <button type="button" className="icon-btn overlay-close" aria-label={t("app.dismiss")} onClick={() => remove(head.id)}>
            <X />
          </button>
        </motion.aside>
      )}
    </AnimatePresence>
  );
  return dock ? createPortal(toast, dock) : toast;
}
