import { Unplug } from "lucide-react";
import { useI18n } from "../../i18n/langStore";
import { useConnection } from "../../ipc/stores/connectionStore";

// Says so at once when the program stops answering: the copies shown may have ended with it.
export function ConnectionBanner() {
  const { t } = useI18n();
  const connection = useConnection();
  if (connection === "connected") return null;
  const replaced = connection === "replaced";
  return (
    <aside className="top-banner connection-banner" data-state={connection} role="alert" aria-labelledby="connection-title">
      <Unplug size={18} className="top-banner-icon" aria-hidden="true" />
      <div className="overlay-text">
        <p id="connection-title" className="overlay-title">
          {t(replaced ? "app.connectionReplacedTitle" : "app.connectionLostTitle")}
        </p>
        <p className="overlay-body">{t(replaced ? "app.connectionReplacedBody" : "app.connectionLostBody")}</p>
      </div>
    </aside>
  );
}
