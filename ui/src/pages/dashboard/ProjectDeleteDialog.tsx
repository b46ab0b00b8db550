import { Folder, TriangleAlert } from "lucide-react";
import { useRef } from "react";
import { formatError } from "../../app/formatError";
import { PageDialog } from "../../components/PageDialog";
import { useI18n } from "../../i18n/langStore";
import { purgeRecycledProject, trashProject } from "../../ipc/commands/projects";
import { projectDeleteDialogPolicy, type DashboardProject } from "./library";

export interface DeleteRequest {
  project: DashboardProject;
  intent: "recycle" | "purge";
  deleteRoot: boolean;
  returnTo: HTMLElement | null;
}

// The one call a confirmed delete makes: to the recycle bin, or out of the catalogue (with the
// folder to the system Trash when asked).
export function runProjectDeleteFlow(
  request: { project: { id: string }; intent: "recycle" | "purge"; deleteRoot: boolean },
  calls = { trashProject, purgeRecycledProject },
): Promise<unknown> {
  return request.intent === "recycle"
    ? calls.trashProject(request.project.id)
    : calls.purgeRecycledProject(request.project.id, request.deleteRoot);
}

export function ProjectDeleteDialog({
  request,
  busy,
  error,
  setDeleteRoot,
  confirm,
  close,
  restoreFocus,
}: {
  request: DeleteRequest | null;
  busy: boolean;
  error: unknown;
  setDeleteRoot: (on: boolean) => void;
  confirm: () => void;
  close: () => void;
  restoreFocus: (previous: HTMLElement | null) => void;
}) {
  const { t } = useI18n();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const policy = request ? projectDeleteDialogPolicy(request.intent, request.deleteRoot) : null;
  const name = request?.project.name ?? "";
  return (
    <PageDialog
      open={request !== null}
      onClose={close}
      busy={busy}
      labelledBy="project-delete-title"
      initialFocus={cancelRef}
      restoreFocus={restoreFocus}
      className="delete-dialog"
    >
      {request && policy && (
        <>
          <span className="close-tile" aria-hidden="true">
            <TriangleAlert size={22} />
          </span>
          <h2 id="project-delete-title" className="modal-title">
            {t(request.intent === "recycle" ? "dash.recycleTitle" : "dash.purgeTitle", { name })}
          </h2>
          <p className="modal-body">{t(request.intent === "recycle" ? "dash.recycleDescription" : "dash.purgeDescription")}</p>
          {request.project.rootPath && (
            <p className="delete-path">
              <Folder size={14} aria-hidden="true" />
              <span>{request.project.rootPath}</span>
            </p>
          )}
          {policy.showTrashOption && (
            <div className="delete-option">
              <label>
                <input
                  type="checkbox"
                  checked={request.deleteRoot}
                  disabled={busy}
                  onChange={(event) => setDeleteRoot(event.target.checked)}
                />
                <span>
                  <strong>{t("dash.deleteRootOption")}</strong>
                  <span className="delete-option-hint">{t("dash.deleteRootHint")}</span>
                </span>
              </label>
              {request.deleteRoot && <p className="delete-warning">{t("dash.deleteRootWarning")}</p>}
            </div>
          )}
          {error !== null && error !== undefined && (
            <p className="dialog-error" role="alert">
              {formatError(error, t)}
            </p>
          )}
          <div className="modal-actions">
            <button ref={cancelRef} type="button" className="btn" disabled={busy} onClick={close}>
              {t("np.cancel")}
            </button>
            <button type="button" className="btn btn-danger-solid" disabled={busy} onClick={confirm}>
              {busy ? t("dash.deletingProject") : t(policy.confirmKey)}
            </button>
          </div>
        </>
      )}
    </PageDialog>
  );
}
