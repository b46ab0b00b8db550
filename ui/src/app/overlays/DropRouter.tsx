import { Files } from "lucide-react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { useLocation } from "react-router";
import { kReducedTransition, kStandardTransition } from "../../components/motion";
import { currentT, useI18n } from "../../i18n/langStore";
import { desktopBridge, isDesktopShell, listen } from "../../ipc/core";
import { transfers, transferStore } from "../../ipc/stores/transferStore";
import { formatError } from "../formatError";
import { pagePoint, resolveDropTarget, type DropTarget } from "./dropTarget";

interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

const kHover = "data-transfer-hover";

function clearHover() {
  document.querySelectorAll(`[${kHover}]`).forEach((element) => element.removeAttribute(kHover));
}

// The first drop zone of the file-copy page that is not behind an inert layer.
function copyDropZone(): HTMLElement | null {
  return (
    [...document.querySelectorAll<HTMLElement>("[data-transfer-drop-zone]")].find((zone) => !zone.closest("[inert]")) ?? null
  );
}

// Files dragged over the window from outside go to the composer, the import dialog or a project,
// depending on where they are dropped.
export function DropRouter() {
  const { t } = useI18n();
  const reduced = useReducedMotion() ?? false;
  const location = useLocation();
  const [indicator, setIndicator] = useState<null | "asset" | "copy">(null);
  const where = useRef(location.pathname);
  where.current = location.pathname;

  useEffect(() => {
    if (!isDesktopShell()) return;
    const platform = desktopBridge()?.platform ?? "";

    const targetAt = (event: DragDropEvent): DropTarget => {
      const dialogOpen = transferStore.get().importDraft !== null;
      const point = event.position ? pagePoint(event.position, platform, window.devicePixelRatio) : null;
      const element = point ? document.elementFromPoint(point.x, point.y) : null;
      return resolveDropTarget(dialogOpen, where.current, element);
    };

    const show = (target: DropTarget) => {
      clearHover();
      if (target.kind === "copy") {
        copyDropZone()?.setAttribute(kHover, "true");
        setIndicator(null);
      } else if (target.kind === "project" && target.card) {
        target.card.setAttribute(kHover, "true");
        setIndicator(null);
      } else if (target.kind === "none") {
        setIndicator(null);
      } else {
        const asset = target.kind === "dialog" || where.current.startsWith("/projects");
        setIndicator(asset ? "asset" : "copy");
      }
    };
    const hide = () => {
      clearHover();
      setIndicator(null);
    };

    const onEvent = (event: DragDropEvent) => {
      if (event.type === "leave") return hide();
      const target = targetAt(event);
      if (event.type !== "drop") return show(target);
      hide();
      const paths = event.paths ?? [];
      switch (target.kind) {
        case "dialog":
          return transfers.addImportSources(paths);
        case "copy":
          return transfers.addCopySources(paths);
        case "project":
          return transfers.openImport(target.projectId, paths, true);
        case "picker":
          return transfers.openImport(null, paths, false);
      }
    };

    let stop: (() => void) | null = null;
    let unmounted = false;
    listen<DragDropEvent>("kelvarin://drag-drop", onEvent).then(
      (unsubscribe) => (unmounted ? unsubscribe() : (stop = unsubscribe)),
      (error) => transferStore.set((state) => ({ ...state, taskError: formatError(error, currentT) })),
    );

    // The page's own drag events only keep the web view from opening a dropped file itself.
    const acceptFiles = (event: DragEvent) => {
      if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
    };
    window.addEventListener("dragover", acceptFiles);
    window.addEventListener("drop", acceptFiles);
    window.addEventListener("blur", hide);
    return () => {
      unmounted = true;
      stop?.();
      window.removeEventListener("dragover", acceptFiles);
      window.removeEventListener("drop", acceptFiles);
      window.removeEventListener("blur", hide);
      hide();
    };
  }, []);

  return (
    <AnimatePresence>
      {indicator && (
        <motion.div
          className="drop-indicator"
          role="status"
          aria-live="polite"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={reduced ? kReducedTransition : kStandardTransition}
        >
          <span className="drop-indicator-label">
            <Files size={22} />
            {indicator === "asset" ? t("asset.title") : t("transfer.drop")}
          </span>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
