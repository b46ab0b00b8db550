import { File, FolderOpen } from "lucide-react";
import { PageDialog } from "../../components/PageDialog";
import { useI18n } from "../../i18n/langStore";
import { transfers, transferStore } from "../../ipc/stores/transferStore";
import { useStore } from "../../lib/store";

// The frame of the project-asset import dialog: it shows which files are waiting to be
// imported, and for which project, and can be closed. Planning and starting an import belong to
// the import composer, which this build does not have yet, so nothing here pretends to start one.
export function ImportDraftDialog() {
  const { t } = useI18n();
  const { importDraft } = useStore(transferStore);
  return (
    <PageDialog
      key={importDraft?.sessionId ?? "closed"}
      open={importDraft !== null}
      onClose={() => transfers.closeImport()}
      labelledBy="import-draft-title"
      className="import-draft-dialog"
    >
      {importDraft && (
        <>
          <h2 id="import-draft-title" className="modal-title import-draft-title">
            {t("asset.title")}
          </h2>
          <p className="modal-body">{t("asset.hint")}</p>
          <p className="import-draft-label">{t("asset.materials")}</p>
          <ul className="import-draft-sources">
            {importDraft.sources.map((path) => (
              <li key={path} title={path}>
                <File size={13} aria-hidden="true" />
                <span>{path}</span>
              </li>
            ))}
          </ul>
          <div className="modal-actions">
            <button type="button" className="btn" onClick={() => transfers.closeImport()}>
              <FolderOpen />
              {t("asset.close")}
            </button>
          </div>
        </>
      )}
    </PageDialog>
  );
}
