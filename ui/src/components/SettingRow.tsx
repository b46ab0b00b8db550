import type { ReactNode } from "react";
import { useI18n } from "../i18n/langStore";
import { Tooltip } from "./Tooltip";

export interface SettingRowProps {
  label: string;
  hint?: ReactNode;
  // The whole hint, for a page that cuts a long one short.
  hintTitle?: string;
  tip?: string | string[];
  // A page's own variant of the row (its layout rules live with the page).
  className?: string;
  children?: ReactNode;
}

// One option: what it is and what it does on the left, its control on the right.
export function SettingRow({ label, hint, hintTitle, tip, className, children }: SettingRowProps) {
  const { t } = useI18n();
  return (
    <div className={className ? `setting-row ${className}` : "setting-row"}>
      <div className="setting-row-text">
        <span className="setting-row-label">
          {label}
          {tip && <Tooltip content={tip} ariaLabel={`${label} — ${t("common.moreInfo")}`} />}
        </span>
        {hint !== undefined && hint !== "" && (
          <span className="setting-row-hint" title={hintTitle}>
            {hint}
          </span>
        )}
      </div>
      {children !== undefined && <div className="setting-row-control">{children}</div>}
    </div>
  );
}
