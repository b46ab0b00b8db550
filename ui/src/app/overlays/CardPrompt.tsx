import { MemoryStick, X } from "lucide-react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { createPortal } from "react-dom";
import { useLocation, useNavigate } from "react-router";
import { kPanelTransition, kReducedTransition, overlayMotion } from "../../components/motion";
import { useI18n } from "../../i18n/langStore";
import { cardTaskStore, dismissCard } from "../../ipc/stores/cardTaskStore";
import { useConnection } from "../../ipc/stores/connectionStore";
import { readyCards } from "../../ipc/stores/taskMerge";
import { useStore } from "../../lib/store";
import { isIngestRoute } from "./finishedTasks";
import { useDockSlot } from "./sidebarDock";

// The first camera card the user has not dismissed and no copy has taken, offered for copying;
// none while the program does not answer, since its card list may be gone with it.
export function useAnnouncedCard() {
  const { volumes, dismissed, tasks, taskCards } = useStore(cardTaskStore);
  const connection = useConnection();
  const location = useLocation();
  if (isIngestRoute(location.pathname) || connection !== "connected") return undefined;
  return readyCards(volumes, tasks, taskCards).find((volume) => !dismissed.includes(volume.mountPoint));
}

// Where the window leaves the page no room beside it, the prompt stands in the sidebar's dock.
export function CardPrompt({ docked }: { docked: boolean }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const reduced = useReducedMotion() ?? false;
  const card = useAnnouncedCard();
  const motionProps = overlayMotion(reduced, "translate3d(0px, 12px, 0px) scale(0.98)", "translate3d(0px, 8px, 0px) scale(0.98)");
  const dock = useDockSlot("card", docked);
  // In the corner the prompt is a landmark of its own; in the dock it is a named group, since a
  // complementary landmark may not stand inside the sidebar's.
  const Card = dock ? motion.div : motion.aside;
  const prompt = (
    <AnimatePresence>
      {card && (
        <Card
          key={card.mountPoint}
          className={`overlay-card card-prompt${dock ? " is-docked" : ""}`}
          role={dock ? "group" : undefined}
          data-no-drag=""
          aria-labelledby="card-prompt-title"
          {...motionProps}
          transition={reduced ? kReducedTransition : kPanelTransition}
        >
          <span className="overlay-tile is-brand">
            <MemoryStick size={19} />
          </span>
          <div className="overlay-text">
            {/* Only the words are announced; the buttons are no part of a status. */}
            <div role="status">
              <p id="card-prompt-title" className="overlay-title">
                {t("app.cardDetected")}
              </p>
              <p className="overlay-body">{t("app.cardDetectedBody", { label: card.label })}</p>
            </div>
            <div className="overlay-actions">
              <button type="button" className="btn btn-small" onClick={() => dismissCard(card.mountPoint)}>
                {t("app.dismiss")}
              </button>
              <button
                type="button"
                className="btn btn-primary btn-small"
                onClick={() => navigate(`/ingest?card=${encodeURIComponent(card.mountPoint)}`)}
              >
                {t("app.openIngest")}
              </button>
            </div>
          </div>
          <button type="button" className="icon-btn overlay-close" aria-label={t("app.dismiss")} onClick={() => dismissCard(card.mountPoint)}>
            <X />
          </button>
        </Card>
      )}
    </AnimatePresence>
  );
  return dock ? createPortal(prompt, dock) : prompt;
}
