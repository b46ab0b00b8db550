import { Sparkles, X } from "lucide-react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { kReducedTransition, kStandardTransition, overlayMotion } from "../../components/motion";
import { useI18n } from "../../i18n/langStore";
import type { UpdateCheckResult } from "../../ipc/types";
import { updateClient } from "../../ipc/update";
import { kSessionKeys, kWindowEvents } from "../../settings/keys";
import { loadSettings } from "../../settings/settings";

const kCheckDelayMs = 3500;

// A quiet offer of a new version, top right. The automatic check runs a little after launch and
// again whenever the user turns automatic checks on; any later answer (also from the settings
// page) replaces or hides an offer on screen, but never brings one up by itself.
export function UpdateNotice() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const reduced = useReducedMotion() ?? false;
  const [offer, setOffer] = useState<UpdateCheckResult | null>(null);
  const showing = useRef(false);
  showing.current = offer !== null;

  useEffect(() => {
    let sequence = 0;
    let previous: boolean | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let disposed = false;

    const readAutoUpdate = async (): Promise<boolean | null> => {
      try {
        return (await loadSettings()).autoUpdate;
      } catch {
        return null;
      }
    };

    const watch = async () => {
      const mine = ++sequence;
      const value = await readAutoUpdate();
      if (disposed || mine !== sequence || value === null || value === previous) return;
      previous = value;
      clearTimeout(timer);
      if (!value) {
        setOffer(null);
        return;
      }
      timer = setTimeout(async () => {
        const still = await readAutoUpdate();
        if (disposed || mine !== sequence || still !== true) return;
        try {
          const answer = await updateClient.checkForUpdate();
          if (!disposed) setOffer(answer.available ? answer : null);
        } catch {
          // A failed automatic check stays silent; the settings page shows why when asked.
        }
      }, kCheckDelayMs);
    };

    void watch();
    const onSettings = () => void watch();
    window.addEventListener(kWindowEvents.settingsChanged, onSettings);
    const unsubscribe = updateClient.subscribeUpdateResults((answer) => {
      if (showing.current) setOffer(answer?.available ? answer : null);
    });
    return () => {
      disposed = true;
      clearTimeout(timer);
      window.removeEventListener(kWindowEvents.settingsChanged, onSettings);
      unsubscribe();
    };
  }, []);

  const open = () => {
    setOffer(null);
    try {
      sessionStorage.setItem(kSessionKeys.settingsFocus, "app-update");
    } catch {
      // The settings page still opens; it just does not scroll to the update row.
    }
    window.dispatchEvent(new Event(kWindowEvents.focusAppUpdate));
    navigate("/settings");
  };

  const motionProps = overlayMotion(reduced, "translate3d(0px, -8px, 0px)", "translate3d(0px, -6px, 0px)", "translate3d(0px, 0px, 0px)");
  return (
    <AnimatePresence>
      {offer && (
        <motion.aside
          className="overlay-card update-notice"
          role="status"
          aria-labelledby="update-notice-title"
          {...motionProps}
          transition={reduced ? kReducedTransition : kStandardTransition}
        >
          <span className="overlay-tile">
            <Sparkles size={18} />
          </span>
          <div className="overlay-text">
            <p id="update-notice-title" className="overlay-title">
              {t("app.updateTitle")}
            </p>
            <p className="overlay-body">{t("app.updateBody", { version: offer.version ?? "" })}</p>
            <div className="overlay-actions">
              <button type="button" className="btn btn-primary btn-small" onClick={open}>
                {t("app.updateOpen")}
              </button>
            </div>
          </div>
          <button type="button" className="icon-btn overlay-close" aria-label={t("app.dismiss")} onClick={() => setOffer(null)}>
            <X />
          </button>
        </motion.aside>
      )}
    </AnimatePresence>
  );
}
