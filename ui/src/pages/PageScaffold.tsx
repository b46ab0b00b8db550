import type { ReactNode } from "react";
import { useI18n } from "../i18n/langStore";

// The heading every page opens with; pages whose content comes later show only this (and the
// actions they already offer).
export function PageScaffold({ titleKey, subKey, actions }: { titleKey: string; subKey?: string; actions?: ReactNode }) {
  const { t } = useI18n();
  return (
    <header className="page-head">
      <div>
        <h1 className="page-title">{t(titleKey)}</h1>
        {subKey && <p className="page-sub">{t(subKey)}</p>}
      </div>
      {actions && <div className="page-actions">{actions}</div>}
    </header>
  );
}
