import { TriangleAlert } from "lucide-react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { BodyPortal } from "../components/BodyPortal";
import { focusIntoDialog, nextTabIndex } from "../components/focus";
import { kPanelTransition, kReducedTransition, overlayMotion } from "../components/motion";
import { useI18n } from "../i18n/langStore";
import { closeBlockedPending, confirmClose, dismissCloseBlocked } from "../ipc/commands/copies";
import { isDesktopShell } from "../ipc/core";
import { listenCloseBlocked } from "../ipc/events";

const kFocusable = "button:not(:disabled), a[href], [tabindex]:not([tabindex='-1'])";
// How often an open dialog asks whether its quit still waits for an answer.
const kRecheckMs = 1000;

// Page dialogs must not take keys or clicks while this one asks whether to stop running work.
function makePageDialogsInert(): () => void {
  const touched = [...document.querySelectorAll<HTMLElement>("[data-overlay-priority='60']")].filter(
    (element) => !element.inert,
  );
  touched.forEach((element) => (element.inert = true));
  return () => touched.forEach((element) => (element.inert = false));
}

export function CloseBlockedDialog() {
  const { t } = useI18n();
  const reduced = useReducedMotion() ?? false;
  const [open, setOpen] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  const keepRef = useRef<HTMLButtonElement>(null);

  // A quit refused before this page listened (one asked from a terminal with no page open, say)
  // still waits for its answer: once the page hears later refusals, it asks for the earlier one.
  useEffect(() => {
    if (!isDesktopShell()) return;
    let stop: (() => void) | null = null;
    let unmounted = false;
    listenCloseBlocked(() => setOpen(true)).then(
      (unsubscribe) => {
        if (unmounted) return unsubscribe();
        stop = unsubscribe;
        closeBlockedPending().then(
          (pending) => pending && !unmounted && setOpen(true),
          (error) => console.warn("无法询问是否有待回答的退出", error),
        );
      },
      (error) => console.warn("无法订阅关闭拦截事件", error),
    );
    return () => {
      unmounted = true;
      stop?.();
    };
  }, []);

  // While it asks, the question may stop standing without this page hearing of it: the user answered
  // in another page, or the work ended (a quit asked then goes through). The page asks again until
  // then, so that it never asks about work that no longer runs.
  useEffect(() => {
    if (!open) return;
    let stopped = false;
    const timer = setInterval(() => {
      closeBlockedPending().then(
        (pending) => !pending && !stopped && setOpen(false),
        (error) => console.warn("无法询问是否有待回答的退出", error),
      );
    }, kRecheckMs);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [open]);

  // The user keeps the work running: pages opened later no longer ask.
  const keepWorking = () => {
    setOpen(false);
    dismissCloseBlocked().catch((error) => console.warn("无法记下继续任务", error));
  };

  // Before the dialog is painted, as a page dialog takes its focus: no later frame takes the caret
  // from a user already at one of its buttons. The focus goes back once the closing is committed,
  // as a page dialog's does.
  const previousFocus = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (!open) return;
    previousFocus.current = document.activeElement as HTMLElement | null;
    if (panelRef.current) focusIntoDialog(panelRef.current, keepRef.current);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const previous = previousFocus.current;
    const restoreInert = makePageDialogsInert();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        keepWorking();
      } else if (event.key === "Tab" && panelRef.current) {
        const items = [...panelRef.current.querySelectorAll<HTMLElement>(kFocusable)];
        const next = nextTabIndex(items.indexOf(document.activeElement as HTMLElement), items.length, event.shiftKey);
        if (next !== null) {
          event.preventDefault();
          items[next].focus();
        }
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      restoreInert();
      if (previous && document.contains(previous)) previous.focus();
    };
  }, [open]);

  const scrim = overlayMotion(reduced, "none", "none", "none");
  const panel = overlayMotion(reduced, "translate3d(0px, 10px, 0px) scale(0.97)", "translate3d(0px, 6px, 0px) scale(0.98)");
  const transition = reduced ? kReducedTransition : kPanelTransition;

  return (
    <BodyPortal>
      <AnimatePresence>
        {open && (
          <motion.div className="modal-scrim close-scrim" data-overlay-priority="70" {...scrim} transition={transition}>
            <motion.div
              ref={panelRef}
              className="modal-panel close-panel"
              role="alertdialog"
              aria-modal="true"
              aria-labelledby="close-blocked-title"
              aria-describedby="close-blocked-body"
              {...panel}
              transition={transition}
            >
              <span className="close-tile" aria-hidden="true">
                <TriangleAlert size={22} />
              </span>
              <h2 id="close-blocked-title" className="modal-title">
                {t("app.closeTitle")}
              </h2>
              <p id="close-blocked-body" className="modal-body">
                {t("app.closeBody")}
              </p>
              <div className="modal-actions">
                <button ref={keepRef} type="button" className="btn" onClick={keepWorking}>
                  {t("app.keepWorking")}
                </button>
                <button type="button" className="btn btn-danger-solid" onClick={() => void confirmClose()}>
                  {t("app.quitAnyway")}
                </button>
              </div>
            </motion.div>
          </motion.div>
        )}
      </AnimatePresence>
    </BodyPortal>
  );
}
