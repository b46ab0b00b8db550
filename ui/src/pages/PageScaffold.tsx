import { useI18n } from "../i18n/langStore";

// The heading every page opens with; pages whose content comes later show only this.
export function PageScaffold({ titleKey, subKey }: { titleKey: string; subKey?: string }) {
  const { t } = useI18n();
  return (
    <header className="page-head">
      <div>
        <h1 className="page-title">{t(titleKey)}</h1>
        {subKey && <p className="page-sub">{t(subKey)}</p>}
      </div>
    </header>
  );
}
