import { RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { PageDialog } from "../../components/PageDialog";
import { Spinner } from "../../components/Spinner";
import { TransferComposer } from "../../components/transfer/TransferComposer";
import type { TransferRequestDraft, VerifyMode } from "../../components/transfer/transferModel";
import { useI18n } from "../../i18n/langStore";
import { listProjects } from "../../ipc/commands/projects";
import { transfers, transferStore } from "../../ipc/stores/transferStore";
import type { Project } from "../../ipc/types";
import { useStore } from "../../lib/store";
import { loadSettings } from "../../settings/settings";
import { formatError } from "../formatError";

type Setup = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "ready"; projects: Project[] };
type Choices = Pick<TransferRequestDraft, "verify" | "assignments" | "assetDirectories" | "splitFolders">;

// Projects an import can go into: not still being created, not archived, not in the recycle bin.
function importable(project: Project): boolean {
  const status = String(project.status ?? "active");
  return status !== "creating" && status !== "archived" && !project.deletedAt && !project.recycled;
}

// The project-asset import dialog: the draft's files, the project they go into and the composer
// that plans and starts the import.
export function ImportDraftDialog() {
  const { importDraft } = useStore(transferStore);
  return importDraft ? <ImportDialog key={importDraft.sessionId} /> : null;
}

function ImportDialog() {
  const { t } = useI18n();
  const { importDraft } = useStore(transferStore);
  const [setup, setSetup] = useState<Setup>({ kind: "loading" });
  const [choices, setChoices] = useState<Choices>({ verify: "quick", assignments: {}, assetDirectories: {}, splitFolders: false });
  const verifyTouched = useRef(false);
  const closeRef = useRef<HTMLButtonElement>(null);

  const load = useCallback(() => {
    setSetup({ kind: "loading" });
    Promise.all([listProjects(), loadSettings()]).then(
      ([projects, settings]) => {
        if (!verifyTouched.current) setChoices((c) => ({ ...c, verify: settings.verify as VerifyMode }));
        setSetup({ kind: "ready", projects: projects.filter(importable) });
      },
      (failure) => setSetup({ kind: "failed", text: formatError(failure, t) }),
    );
  }, [t]);
  useEffect(load, [load]);

  if (!importDraft) return null;
  const { projectId, projectLocked, sources, generation } = importDraft;
  const projects = setup.kind === "ready" ? setup.projects : [];
  const project = projects.find((p) => p.id === projectId) ?? null;

  const request: TransferRequestDraft = { sources, destinations: [], projectId: projectId ?? undefined, ...choices };
  const retry = (
    <button type="button" className="btn" onClick={load}>
      <RefreshCw size={14} />
      {t("dash.retryProjects")}
    </button>
  );

  return (
    <PageDialog
      open
      onClose={() => transfers.closeImport()}
      labelledBy="import-draft-title"
      className="import-draft-dialog"
      initialFocus={closeRef}
    >
      <div className="import-dialog-head">
        <h2 id="import-draft-title" className="modal-title import-draft-title">
          {t("asset.title")}
        </h2>
        <button type="button" ref={closeRef} className="icon-btn" aria-label={t("asset.close")} onClick={() => transfers.closeImport()}>
          <X size={16} />
        </button>
      </div>
      <p className="modal-body">{t("asset.hint")}</p>
      <div className="import-dialog-body">
        {setup.kind === "loading" && (
          <p className="transfer-hint">
            <Spinner size={14} /> {t("asset.loadingSetup")}
          </p>
        )}
        {setup.kind === "failed" && (
          <div className="transfer-error" role="alert">
            <span>{setup.text || t("asset.setupLoadFailed")}</span>
            {retry}
          </div>
        )}
        {setup.kind === "ready" && (
          <>
            {projectLocked && projectId ? (
              <p className="import-project-line">
                <span className="form-label">{t("asset.project")}</span>{" "}
                <strong>{project ? project.name : t("asset.projectUnavailable")}</strong>
              </p>
            ) : (
              <label className="form-field">
                <span className="form-label">{t("asset.project")}</span>
                <select
                  className="field"
                  value={projectId ?? ""}
                  onChange={(e) => {
                    transfers.openImport(e.target.value || null, sources, false);
                    setChoices((c) => ({ ...c, assignments: {}, assetDirectories: {} }));
                  }}
                >
                  <option value="">{t("asset.chooseProject")}</option>
                  {projects.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {projectId && !project && (
              <div className="transfer-error" role="alert">
                <span>{t("asset.projectUnavailableHint")}</span>
                {retry}
              </div>
            )}
            {project ? (
              <TransferComposer
                request={request}
                onChange={(patch) => {
                  if (transferStore.get().importDraft?.generation !== generation) return;
                  const { sources: nextSources, ...rest } = patch;
                  if (nextSources) transfers.updateImportSources(generation, nextSources);
                  if (rest.verify) verifyTouched.current = true;
                  if (Object.keys(rest).length > 0) setChoices((c) => ({ ...c, ...rest }));
                }}
                onStarted={(_taskId, started) => transfers.finishImport(generation, started)}
              />
            ) : (
              !projectId && (
                <p className="transfer-hint">
                  {t("asset.chooseProject")} · {t("asset.materials")} {sources.length}
                </p>
              )
            )}
          </>
        )}
      </div>
    </PageDialog>
  );
}
