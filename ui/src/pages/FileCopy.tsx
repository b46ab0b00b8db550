import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { Spinner } from "../components/Spinner";
import { TransferComposer } from "../components/transfer/TransferComposer";
import { TransferTaskList } from "../components/transfer/TransferTaskList";
import type { TransferRequestDraft } from "../components/transfer/transferModel";
import { formatError } from "../app/formatError";
import { useI18n } from "../i18n/langStore";
import { transfers, transferStore } from "../ipc/stores/transferStore";
import { useStore } from "../lib/store";
import { loadSettings } from "../settings/settings";

type SettingsState = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "ready" };

export default function FileCopy() {
  const { t } = useI18n();
  const { copy } = useStore(transferStore);
  const [settings, setSettings] = useState<SettingsState>({ kind: "loading" });
  const titleRef = useRef<HTMLHeadingElement>(null);

  const load = useCallback(() => {
    setSettings({ kind: "loading" });
    loadSettings().then(
      (loaded) => {
        // The user's own choice on this page wins over the default from the settings.
        if (!transferStore.get().copyVerifyTouched)
          transferStore.set((s) => ({ ...s, copy: { ...s.copy, verify: loaded.verify } }));
        setSettings({ kind: "ready" });
      },
      (failure) => setSettings({ kind: "failed", text: formatError(failure, t) }),
    );
  }, [t]);
  useEffect(load, [load]);

  return (
    <div className="page file-copy-page">
      <header className="page-head">
        <div>
          <h1 className="page-title" tabIndex={-1} ref={titleRef}>
            {t("transfer.title")}
          </h1>
          <p className="page-sub">{t("transfer.subtitle")}</p>
        </div>
        <div className="page-actions">
          <ReportsLauncher scope="transfers" />
        </div>
      </header>
      {settings.kind === "loading" && (
        <p className="transfer-hint">
          <Spinner size={14} /> {t("transfer.loadingSettings")}
        </p>
      )}
      {settings.kind === "failed" && (
        <div className="transfer-error" role="alert">
          <span>{settings.text || t("transfer.settingsLoadFailed")}</span>
          <button
            type="button"
            className="btn"
            onClick={() => {
              titleRef.current?.focus();
              load();
            }}
          >
            <RefreshCw size={14} />
            {t("set.retryLoad")}
          </button>
        </div>
      )}
      {settings.kind === "ready" && (
        <TransferComposer
          request={copy as TransferRequestDraft}
          onChange={(patch) => transfers.updateCopy(patch as Parameters<typeof transfers.updateCopy>[0])}
        />
      )}
      <TransferTaskList />
    </div>
  );
}
