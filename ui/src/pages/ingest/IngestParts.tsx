import type { ReactNode, Ref } from "react";
import { useI18n } from "../../i18n/langStore";

export const BACKUP_REQUIRED_NOTICE_ID = "ingest-backup-required";

export function BackupRequiredNotice() {
  const { t } = useI18n();
  return (
    <p id={BACKUP_REQUIRED_NOTICE_ID} className="ingest-backup-required" role="status">
      {t("ingest.backupRequired")}
    </p>
  );
}

// The three steps of a card: set up, transfer, done.
export function Steps({ step }: { step: 0 | 1 | 2 }) {
  const { t } = useI18n();
  return (
    <ol className="ingest-steps" aria-label={t("ingest.title")} style={{ ["--step" as string]: step }}>
      <span className="ingest-steps-thumb" aria-hidden="true" />
      {[0, 1, 2].map((n) => (
        <li key={n} className={n <= step ? "is-reached" : ""} aria-current={n === step ? "step" : undefined}>
          <span className="ingest-step-number">{n + 1}</span>
          {t(`ingest.step${n + 1}`)}
        </li>
      ))}
    </ol>
  );
}

// A chip of the selection summary; focusable only when it must take the focus (nothing selected).
export function SummaryChip({ children, tone, focusRef }: { children: ReactNode; tone?: "muted" | "info"; focusRef?: Ref<HTMLSpanElement> }) {
  return (
    <span ref={focusRef} className={`ingest-chip${tone ? ` is-${tone}` : ""}`} tabIndex={focusRef ? -1 : undefined}>
      {children}
    </span>
  );
}
