import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect, useLayoutEffect, useRef, type ReactNode, type RefObject } from "react";
import { BodyPortal } from "./BodyPortal";
import { focusIntoDialog, hasHigherOverlay, nextTabIndex, openOverlayPriorities, tabStops } from "./focus";
import { kPanelTransition, kReducedTransition, overlayMotion } from "./motion";

const kOwnPriority = 60;

// While a page dialog is open the frame behind it takes no keys or clicks; what was inert
// before stays inert afterwards.
function makeFrameInert(): () => void {
  const touched = [...document.querySelectorAll<HTMLElement>(".sidebar, #main-area")].filter((e) => !e.inert);
  touched.forEach((element) => (element.inert = true));
  return () => touched.forEach((element) => (element.inert = false));
}

export interface PageDialogProps {
  open: boolean;
  onClose: () => void;
  // While an operation runs, Escape and the backdrop do not close the dialog.
  busy?: boolean;
  labelledBy: string;
  initialFocus?: RefObject<HTMLElement | null>;
  className?: string;
  // Where focus goes when the dialog closes; by default back to where it was, if still there.
  restoreFocus?: (previous: HTMLElement | null) => void;
  children: ReactNode;
}

export function PageDialog({
  open,
  onClose,
  busy = false,
  labelledBy,
  initialFocus,
  className,
  restoreFocus,
  children,
}: PageDialogProps) {
  const reduced = useReducedMotion() ?? false;
  const panelRef = useRef<HTMLDivElement>(null);
  const state = useRef({ busy, onClose, restoreFocus });
  state.current = { busy, onClose, restoreFocus };

  const previousFocus = useRef<HTMLElement | null>(null);

  // The dialog takes the focus as it is laid out, before it is painted, so there is no moment in
  // which a fast typist is already in one of its fields and then loses the caret to it.
  useLayoutEffect(() => {
    if (!open) return;
    previousFocus.current = document.activeElement as HTMLElement | null;
    if (panelRef.current && !hasHigherOverlay(kOwnPriority, openOverlayPriorities())) focusIntoDialog(panelRef.current, initialFocus?.current);
  }, [open, initialFocus]);

  // The focus goes back once the closing is committed: React puts the focus back on what had it
  // during a commit (here the dialog, still shown while it fades out), so a focus given back in
  // the commit itself would be lost.
  useEffect(() => {
    if (!open) return;
    const previous = previousFocus.current;
    const restoreInert = makeFrameInert();
    const onKey = (event: KeyboardEvent) => {
      if (hasHigherOverlay(kOwnPriority, openOverlayPriorities())) return;
      if (event.key === "Escape") {
        if (state.current.busy) return;
        event.preventDefault();
        state.current.onClose();
      } else if (event.key === "Tab" && panelRef.current) {
        const items = tabStops(panelRef.current);
        const current = items.indexOf(document.activeElement as HTMLElement);
        // Focus on something the browser alone stops at (a scrolling region) moves on natively.
        if (current === -1 && panelRef.current.contains(document.activeElement)) return;
        const next = nextTabIndex(current, items.length, event.shiftKey);
        if (next !== null) {
          event.preventDefault();
          items[next].focus();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      restoreInert();
      if (state.current.restoreFocus) state.current.restoreFocus(previous);
      else if (previous && document.contains(previous)) previous.focus();
    };
  }, [open, initialFocus]);

  const scrim = overlayMotion(reduced, "none", "none", "none");
  const panel = overlayMotion(reduced, "translate3d(0px, 10px, 0px) scale(0.97)", "translate3d(0px, 6px, 0px) scale(0.98)");
  const transition = reduced ? kReducedTransition : kPanelTransition;
  return (
    <BodyPortal>
      <AnimatePresence>
        {open && (
          <motion.div
            className="modal-scrim page-dialog-scrim"
            data-overlay-priority={String(kOwnPriority)}
            {...scrim}
            transition={transition}
            onMouseDown={(event) => {
              if (event.target === event.currentTarget && !state.current.busy) state.current.onClose();
            }}
          >
            <motion.div
              ref={panelRef}
              className={`modal-panel${className ? ` ${className}` : ""}`}
              role="dialog"
              aria-modal="true"
              aria-labelledby={labelledBy}
              {...panel}
              transition={transition}
            >
              {children}
            </motion.div>
          </motion.div>
        )}
      </AnimatePresence>
    </BodyPortal>
  );
}
