import { Info } from "lucide-react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import {
  cloneElement,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactElement,
} from "react";
import { useI18n } from "../i18n/langStore";
import { BodyPortal } from "./BodyPortal";
import { placeTooltip, type Placement } from "./tooltipPlacement";

// Only one tooltip is open at a time. A tooltip opened from the keyboard also keeps pointer
// hovers elsewhere from opening theirs until its focus leaves, so a keyboard user's tooltip does
// not vanish because the mouse rests on another control.
const coordinator = {
  closers: new Set<() => void>(),
  keyboardOwner: null as symbol | null,
  openOne(close: () => void) {
    for (const other of this.closers) if (other !== close) other();
  },
};

export interface TooltipProps {
  content: string | string[];
  width?: number;
  ariaLabel?: string;
  preferredPlacement?: "auto" | "right";
  children?: ReactElement<Record<string, unknown>>;
}

export function Tooltip({ content, width = 300, ariaLabel, preferredPlacement = "auto", children }: TooltipProps) {
  const { t } = useI18n();
  const reduced = useReducedMotion() ?? false;
  const id = useId();
  const token = useRef(Symbol("tooltip"));
  const triggerRef = useRef<HTMLElement | null>(null);
  const popRef = useRef<HTMLDivElement | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [open, setOpen] = useState<null | "pointer" | "keyboard">(null);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const lines = Array.isArray(content) ? content : [content];

  const close = useCallback(() => {
    clearTimeout(closeTimer.current);
    setOpen(null);
    if (coordinator.keyboardOwner === token.current) coordinator.keyboardOwner = null;
  }, []);

  useEffect(() => {
    coordinator.closers.add(close);
    return () => {
      coordinator.closers.delete(close);
      clearTimeout(closeTimer.current);
    };
  }, [close]);

  const openBy = (how: "pointer" | "keyboard") => {
    if (how === "pointer" && coordinator.keyboardOwner && coordinator.keyboardOwner !== token.current) return;
    clearTimeout(closeTimer.current);
    coordinator.openOne(close);
    if (how === "keyboard") coordinator.keyboardOwner = token.current;
    setOpen((current) => current ?? how);
  };

  const isMouse = (event: React.PointerEvent) => event.pointerType !== "pen" && event.pointerType !== "touch";
  const onPointerEnter = (event: React.PointerEvent) => {
    if (isMouse(event)) openBy("pointer");
  };
  const onPointerLeave = (event: React.PointerEvent) => {
    if (!isMouse(event) || open !== "pointer") return;
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(close, 120);
  };

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    const pop = popRef.current;
    if (!trigger || !pop) return;
    const r = trigger.getBoundingClientRect();
    setPlacement(
      placeTooltip(
        { left: r.left, top: r.top, width: r.width, height: r.height },
        { width, height: pop.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
        preferredPlacement,
      ),
    );
  }, [width, preferredPlacement]);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    let frame = 0;
    const schedule = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(place);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("resize", schedule);
    window.addEventListener("scroll", schedule, true);
    window.visualViewport?.addEventListener("resize", schedule);
    window.addEventListener("keydown", onKey);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", schedule);
      window.removeEventListener("scroll", schedule, true);
      window.visualViewport?.removeEventListener("resize", schedule);
      window.removeEventListener("keydown", onKey);
    };
  }, [open, place, close]);

  // The child's own ref (a measuring one, say) keeps working beside ours.
  const childRef = children && isValidElement(children) ? (children.props as { ref?: unknown }).ref : undefined;
  const triggerProps = {
    ref: (node: HTMLElement | null) => {
      triggerRef.current = node;
      if (typeof childRef === "function") childRef(node);
      else if (childRef && typeof childRef === "object") (childRef as { current: HTMLElement | null }).current = node;
    },
    "aria-describedby": open ? id : undefined,
    onPointerEnter,
    onPointerLeave,
    onFocus: (event: React.FocusEvent<HTMLElement>) => {
      if (event.currentTarget.matches(":focus-visible")) openBy("keyboard");
    },
    onBlur: close,
  };

  const trigger =
    children && isValidElement(children) ? (
      cloneElement(children, { ...triggerProps, ...(ariaLabel ? { "aria-label": ariaLabel } : {}) })
    ) : (
      <button type="button" className="tooltip-info" aria-label={ariaLabel ?? t("common.moreInfo")} {...triggerProps}>
        <Info size={13.5} />
      </button>
    );

  const animated = open === "pointer" && !reduced;
  // The same function with units at both ends, so each frame is a valid transform.
  const slide = placement?.side === "right" ? "translate(-3px, 0px)" : placement?.side === "bottom" ? "translate(0px, -3px)" : "translate(0px, 3px)";

  return (
    <>
      {trigger}
      <BodyPortal>
        <AnimatePresence>
          {open && (
            <motion.div
              ref={popRef}
              id={id}
              role="tooltip"
              className="tooltip-pop"
              style={{
                width: placement?.width ?? width,
                left: placement?.left ?? -9999,
                top: placement?.top ?? -9999,
                transformOrigin: placement ? `${placement.originX}px ${placement.originY}px` : undefined,
              }}
              initial={animated ? { opacity: 0, transform: slide } : false}
              animate={{ opacity: 1, transform: "translate(0px, 0px)" }}
              exit={animated ? { opacity: 0 } : { opacity: 0, transition: { duration: 0 } }}
              transition={{ duration: 0.17 }}
              onPointerEnter={onPointerEnter}
              onPointerLeave={onPointerLeave}
            >
              {lines.map((line, i) => (
                <span key={i} className="tooltip-line">
                  {line}
                </span>
              ))}
            </motion.div>
          )}
        </AnimatePresence>
      </BodyPortal>
    </>
  );
}
