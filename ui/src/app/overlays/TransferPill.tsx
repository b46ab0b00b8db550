import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect } from "react";
import { createPortal } from "react-dom";
import { useLocation, useNavigate } from "react-router";
import { kReducedTransition, kStandardTransition, overlayMotion } from "../../components/motion";
import { useI18n } from "../../i18n/langStore";
import { listTransferTasks } from "../../ipc/commands/transfers";
import { isDesktopShell } from "../../ipc/core";
import { subscribeTransferEvents } from "../../ipc/events";
import { useConnection, useUnknownStateKey } from "../../ipc/stores/connectionStore";
import { startTransferMonitor, transferPollDelay, transfers, transferStore } from "../../ipc/stores/transferStore";
import { useStore } from "../../lib/store";
import { kWindowEvents } from "../../settings/keys";
import { formatError } from "../formatError";
import { currentT } from "../../i18n/langStore";
import { transferPillCount } from "../taskFigures";
import { useDockSlot } from "./sidebarDock";

// Keeps the transfer store current for the life of the page: events, a listing every 1.8 s
// (a lost event is repaired within two seconds; slower while the program refuses the listing)
// and one on every return of the window.
export function useTransferMonitor() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let failuresInRow = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const monitor = startTransferMonitor({
      list: listTransferTasks,
      subscribe: subscribeTransferEvents,
      alreadyCompleted: transferStore
        .get()
        .tasks.filter((task) => task.state === "done")
        .map((task) => task.id),
      onTask: transfers.upsert,
      onComplete: (task) =>
        window.dispatchEvent(
          new CustomEvent(kWindowEvents.transferCompleted, { detail: { projectId: task.projectId ?? null } }),
        ),
      onError: (error) => {
        failuresInRow = error === null ? 0 : failuresInRow + 1;
        transferStore.set((state) => ({ ...state, monitorError: error === null ? "" : formatError(error, currentT) }));
      },
    });
    const poll = () => {
      void monitor.refresh().then(() => {
        if (stopped) return;
        clearTimeout(timer);
        timer = setTimeout(poll, transferPollDelay(failuresInRow));
      });
    };
    poll();
    const onFocus = () => void monitor.refresh();
    window.addEventListener("focus", onFocus);
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
      monitor.dispose();
    };
  }, []);
}

// Where the window leaves the page no room beside it, the pill stands in the sidebar's dock.
export function TransferPill({ docked }: { docked: boolean }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const location = useLocation();
  const reduced = useReducedMotion() ?? false;
  const { tasks } = useStore(transferStore);
  const count = transferPillCount(tasks, useConnection() === "connected");
  const unknownKey = useUnknownStateKey();
  const unknown = count === "?";
  const visible = count !== null && location.pathname !== "/copy";
  const motionProps = overlayMotion(reduced, "translate3d(0px, 8px, 0px)", "translate3d(0px, 6px, 0px)", "translate3d(0px, 0px, 0px)");
  const dock = useDockSlot("transfers", docked);
  const pill = (
    <AnimatePresence>
      {visible && (
        <motion.button
          type="button"
          className={`transfer-pill${dock ? " is-docked" : ""}${unknown ? " is-unknown" : ""}`}
          title={unknown ? t(unknownKey) : undefined}
          {...motionProps}
          transition={reduced ? kReducedTransition : kStandardTransition}
          onClick={() => navigate("/copy")}
        >
          <span className="transfer-pill-dot" />
          {t("transfer.tasks")} · {count}
          {unknown && <span className="visually-hidden">{t(unknownKey)}</span>}
        </motion.button>
      )}
    </AnimatePresence>
  );
  return dock ? createPortal(pill, dock) : pill;
}
