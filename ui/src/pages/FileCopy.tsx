import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { Spinner } from "../components/Spinner";
import { TransferComposer } from "../components/transfer/TransferComposer";
import { TransferTaskList } from "../components/transfer/TransferTaskList";
import type { TransferRequestDraft } from "../components/transfer/transferModel";
import { formatError } from "../app/formatError";
import { useI18n } from "../i18n/langStore";
import { useProgramAnswersAgain } from "../ipc/stores/connectionStore";
import { transfers, transferStore } from "../ipc/stores/transferStore";
import { useStore } from "../lib/store";
import { loadSettings } from "../settings/settings";

type SettingsState = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "ready" };

export default function FileCopy() {
  const { t } = useI18n();
  const { copy, tasks } = useStore(transferStore);
  const [settings, setSettings] = useState<SettingsState>({ kind: "loading" });
  const titleRef = useRef<HTMLHeadingElement>(null);
  const [started, setStarted] = useState<{ taskId: string; sources: string[] } | null>(null);

  // The task list comes after the form: the copy just started is brought into view once the
  // program lists it, so the press of the start button visibly leads somewhere.
  const startedShown = started !== null && tasks.some((task) => task.id === started.taskId);
  useEffect(() => {
    if (!started || !startedShown) return;
    document.querySelector(`[data-task-id="${CSS.escape(started.taskId)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [started, startedShown]);

  // Once that copy is done, its sources are not offered for the same copy again; a copy that
  // failed or was cancelled keeps them, and a draft the user changed meanwhile is left alone.
  const startedDone = started !== null && tasks.some((task) => task.id === started.taskId && task.state === "done");
  useEffect(() => {
    if (!started || !startedDone) return;
    const current = transferStore.get().copy.sources;
    if (current.length === started.sources.length && current.every((path) => started.sources.includes(path)))
      transfers.updateCopy({ sources: [] });
    setStarted(null);
  }, [started, startedDone]);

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
  useProgramAnswersAgain(() => {
    if (settings.kind === "failed") load();
  });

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
        <p className="transfer-hint" aria-busy="true">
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
          onStarted={(taskId, sources) => setStarted({ taskId, sources })}
        />
      )}
      <TransferTaskList />
    </div>
  );
}
