import { AlertTriangle } from "lucide-react";
import type { ReactNode, Ref } from "react";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { programText } from "../../i18n/programTexts";

export interface ShortDest {
  path: string;
  label: string;
  freeBytes: number;
}

export interface SetupNewsProps {
  // Why the plan or the start was refused, in the user's words.
  error: string | null;
  // The notice of this card's last copy, which holds the start until confirmed.
  notice: ReactNode;
  // The destinations without room for `needBytes`.
  shortDests: ShortDest[];
  needBytes: number;
  knownFiles: number;
  warnings: string[];
  queueBusy: number;
  spaceWarningRef: Ref<HTMLParagraphElement>;
}

// What the page learns while the card is set up: a refusal, the card's last copy, a disk short of
// room, files copied before, what the plan warns of, copies ahead in the queue. It is told below
// the start button, the set-up's last control, and nowhere above a control: news that arrives (or
// goes while the plan is made again) never moves a control the user is about to press.
export function SetupNews({ error, notice, shortDests, needBytes, knownFiles, warnings, queueBusy, spaceWarningRef }: SetupNewsProps) {
  const { t } = useI18n();
  return (
    <div className="ingest-news">
      {error !== null && (
        <p className="ingest-error" role="alert">
          {error}
        </p>
      )}
      {notice}
      {shortDests.map((d, i) => (
        <p key={d.path} ref={i === 0 ? spaceWarningRef : undefined} tabIndex={-1} className="ingest-space-short" role="alert">
          {t("ingest.spaceShort", { label: d.label, free: formatBytes(d.freeBytes), need: formatBytes(needBytes) })}
        </p>
      ))}
      {knownFiles > 0 && <p className="ingest-known" role="status">{t("ingest.incremental", { n: knownFiles })}</p>}
      {warnings.map((warning) => (
        <p key={warning} className="ingest-warning">
          <AlertTriangle size={14} aria-hidden="true" />
          {programText(warning, t)}
        </p>
      ))}
      {queueBusy > 0 && <p className="ingest-queue-busy">{t("ingest.queueBusy", { n: queueBusy })}</p>}
    </div>
  );
}
