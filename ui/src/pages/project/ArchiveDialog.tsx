import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatError, isNoDialogError } from "../../app/formatError";
import { FolderPathField } from "../../components/FolderPathField";
import { PageDialog } from "../../components/PageDialog";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { archiveTargetProtocol, startArchive, startNetworkArchive } from "../../ipc/commands/archives";
import { completeProject } from "../../ipc/commands/projects";
import { chooseDirectory } from "../../ipc/plugins/dialog";
import { kLocalKeys } from "../../settings/keys";
import { archiveFolderRows, toggleExclude, type ProjectDetail } from "./detailModel";

export type ArchiveStart = { kind: "local"; id: string } | { kind: "network" } | { kind: "completed" };

const readLastDir = () => {
  try {
    return localStorage.getItem(kLocalKeys.lastArchiveDir) ?? "";
  } catch {
    return "";
  }
};

// Finish and archive: the target folder, the folders to leave out, and the start (local folder
// or SMB share, as the program says), or only marking the project completed.
export function ArchiveDialog({
  open,
  detail,
  close,
  started,
}: {
  open: boolean;
  detail: ProjectDetail;
  close: () => void;
  started: (start: ArchiveStart) => void;
}) {
  const { t } = useI18n();
  const [target, setTarget] = useState("");
  const [excludes, setExcludes] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  useEffect(() => {
    if (!open) return;
    setTarget(readLastDir());
    setExcludes([]);
    setError(null);
  }, [open]);

  const project = detail.project;
  const rows = archiveFolderRows(detail.directoryTree, excludes);

  const run = async (work: () => Promise<ArchiveStart>) => {
    setRunning(true);
    setError(null);
    try {
      const outcome = await work();
      close();
      started(outcome);
    } catch (cause) {
      setError(formatError(cause, t));
    } finally {
      setRunning(false);
    }
  };

  const start = () =>
    run(async () => {
      const request = { projectId: project.id, targetDir: target, excludes };
      const protocol = await archiveTargetProtocol(target);
      const outcome: ArchiveStart =
        protocol === "smb"
          ? (await startNetworkArchive(request), { kind: "network" })
          : { kind: "local", id: await startArchive(request) };
      try {
        localStorage.setItem(kLocalKeys.lastArchiveDir, target);
      } catch {
        // The choice only goes unremembered.
      }
      return outcome;
    });

  // Where the program has no folder dialog the target is typed instead (see FolderPathField).
  const [typingTarget, setTypingTarget] = useState(false);
  const browseRef = useRef<HTMLButtonElement | null>(null);
  const browse = async () => {
    setTypingTarget(false);
    try {
      const chosen = await chooseDirectory();
      if (chosen) setTarget(chosen);
    } catch (cause) {
      if (isNoDialogError(cause)) setTypingTarget(true);
      else setError(formatError(cause, t));
    }
  };
  const finishTyping = (chosen: string | null) => {
    if (chosen !== null) setTarget(chosen);
    setTypingTarget(false);
    browseRef.current?.focus();
  };

  return (
    <PageDialog open={open} onClose={close} busy={running} labelledBy="archive-title" className="pd-dialog">
      <header className="pd-dialog-head">
        <div>
          <h2 id="archive-title">{t("detail.archiveTitle")}</h2>
          <p>{t("detail.archiveSubtitle")}</p>
        </div>
        <button type="button" className="icon-btn" aria-label={t("common.close")} onClick={close} disabled={running}>
          <X size={16} />
        </button>
      </header>
      <div className="pd-box">
        <strong>{t("detail.fullVerify")}</strong>
        <p>{t("detail.fullVerifyHint")}</p>
      </div>
      {detail.directoryTree.length > 0 && (
        <div className="pd-box">
          <strong>{t("detail.archiveContents")}</strong>
          <p>{t("detail.archiveContentsHint")}</p>
          <ul className="pd-archive-rows">
            {rows.map((row) => (
              <li key={row.node.relativePath} style={{ paddingLeft: 14 * row.level }} className={row.disabled ? "dim" : ""}>
                <label>
                  <input
                    type="checkbox"
                    checked={row.checked}
                    disabled={row.disabled || running}
                    onChange={() => setExcludes(toggleExclude(excludes, row.node.relativePath))}
                  />
                  {row.node.name}
                  <span className="pd-muted">
                    {row.node.fileCount.toLocaleString()} · {formatBytes(row.node.totalBytes)}
                  </span>
                </label>
              </li>
            ))}
          </ul>
          {excludes.length > 0 && <p>{t("detail.archiveExcluded", { n: excludes.length })}</p>}
        </div>
      )}
      <div className="pd-target">
        <input className="field" readOnly value={target} placeholder={t("detail.archiveTargetPh")} />
        <button ref={browseRef} type="button" className="btn" onClick={() => void browse()} disabled={running} aria-expanded={typingTarget || undefined}>
          {t("np.browse")}
        </button>
      </div>
      {typingTarget && (
        <FolderPathField name={t("detail.archiveFolder")} initial={target} onUse={finishTyping} onCancel={() => finishTyping(null)} />
      )}
      {error && (
        <p className="pd-error" role="alert">
          {error}
        </p>
      )}
      <footer className="pd-dialog-actions">
        {project.status === "active" && (
          <button
            type="button"
            className="btn"
            disabled={running}
            onClick={() =>
              void run(async () => {
                await completeProject(project.id);
                return { kind: "completed" };
              })
            }
          >
            {t("detail.completeOnly")}
          </button>
        )}
        <button type="button" className="btn" onClick={close} disabled={running}>
          {t("np.cancel")}
        </button>
        <button type="button" className="btn btn-primary" disabled={running || target === ""} onClick={() => void start()}>
          {running ? t("detail.archiving") : t("detail.startArchive")}
        </button>
      </footer>
    </PageDialog>
  );
}
