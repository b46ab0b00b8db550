import { History } from "lucide-react";
import { useI18n } from "../../i18n/langStore";

export interface NoticeRecord {
  key: string;
  cardId: string;
  lastCopy: { finishedAt: string; fileCount: number; [field: string]: unknown };
}

// This card went into this project before: copying it again only adds what is missing, and the
// user says so once before the start is offered.
export function PreviousCopyNotice({ notice, onConfirm }: { notice: NoticeRecord; onConfirm: () => void }) {
  const { t } = useI18n();
  const time = String(notice.lastCopy.finishedAt ?? "").slice(0, 16).replace("T", " ");
  return (
    <div className="ingest-notice" role="status">
      <History size={18} aria-hidden="true" />
      <div className="ingest-notice-text">
        <strong>{t("ingest.dupTitle")}</strong>
        <p>{t("ingest.dupBody", { time, n: Number(notice.lastCopy.fileCount ?? 0) })}</p>
      </div>
      <button type="button" className="btn btn-small" onClick={onConfirm}>
        {t("ingest.dupConfirm")}
      </button>
    </div>
  );
}
