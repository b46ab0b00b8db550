import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { archiveTargetTextKeys } from "../../app/archiveTargetText";
import { formatError, isNoDialogError } from "../../app/formatError";
import { ArchiveTargetStatusIcon } from "../../components/ArchiveTargetStatusIcon";
import { FolderPathField } from "../../components/FolderPathField";
import { PageDialog } from "../../components/PageDialog";
import { Spinner } from "../../components/Spinner";
import { Tooltip } from "../../components/Tooltip";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { archiveTargetProtocol, startArchive, startNetworkArchive } from "../../ipc/commands/archives";
import { completeProject } from "../../ipc/commands/projects";
import { chooseDirectory } from "../../ipc/plugins/dialog";
import { archiveTargetProbes, firstUsableTarget, targetStatus, targetUsable } from "../../ipc/stores/probeStore";
import { useStore } from "../../lib/store";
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
  const [userChose, setUserChose] = useState(false);
  const [lastDir, setLastDir] = useState("");
  const [ready, setReady] = useState(false);
  const [excludes, setExcludes] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const probe = useStore(archiveTargetProbes.store);

  useEffect(() => {
    if (!open) return;
    const last = readLastDir();
    setTarget("");
    setUserChose(false);
    setLastDir(last);
    setReady(false);
    setExcludes([]);
    setError(null);
    let cancelled = false;
    void Promise.all([archiveTargetProbes.refreshConfigured(true), archiveTargetProbes.probePath(last, true)]).then(() => {
      if (!cancelled) setReady(true);
    });
    return () => {
      cancelled = true;
    };
  }, [open]);

  // A changed selection is probed once it has settled for a moment.
  useEffect(() => {
    if (!open || target === "") return;
    const timer = setTimeout(() => void archiveTargetProbes.probePath(target), 250);
    return () => clearTimeout(timer);
  }, [open, target]);

  const configuredPaths = [probe.configured.nas, probe.configured.baidu];
  const isConfigured = (path: string) => path !== "" && configuredPaths.includes(path);
  const statusOf = (path: string) =>
    isConfigured(path) && probe.configuredLoadFailed
      ? { state: "settingsUnavailable", refreshing: false }
      : targetStatus(path, probe.probes, probe.checking);
  const usable = (path: string) =>
    path !== "" &&
    targetUsable(targetStatus(path, probe.probes, probe.checking), {
      ready,
      isConfigured: isConfigured(path),
      configuredLoadFailed: probe.configuredLoadFailed,
    });

  // Without a choice of the user's, the first usable configured folder, else the last one used.
  useEffect(() => {
    if (!open || !ready || userChose || target !== "" || probe.configuredLoadFailed) return;
    const automatic = firstUsableTarget(configuredPaths, [lastDir], probe.probes, probe.checking);
    if (automatic !== "") setTarget(automatic);
  });

  const choose = (path: string) => {
    setUserChose(true);
    setTarget(path);
  };

  const project = detail.project;
  const rows = archiveFolderRows(detail.directoryTree, excludes);

  // A start that ends without an outcome stopped silently (its target is no longer available;
  // the status line says why) and leaves the dialog open.
  const run = async (work: () => Promise<ArchiveStart | null>) => {
    setRunning(true);
    setError(null);
    try {
      const outcome = await work();
      if (!outcome) return;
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
      const checked = await archiveTargetProbes.probePath(target, true);
      if (checked.state !== "available") return null;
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

  const chips = [
    { label: "NAS", path: probe.configured.nas, localOnly: false },
    { label: t("sidebar.baidu"), path: probe.configured.baidu, localOnly: true },
  ];
  const statusLine = selectionStatus();
  function selectionStatus(): { text: string; checking: boolean } | null {
    const checkingText = { text: t("detail.archiveCheckingTargets"), checking: true };
    if (target !== "") {
      const status = statusOf(target);
      if (!ready || status.state === "checking" || status.refreshing) return checkingText;
      return usable(target) ? null : { text: t(archiveTargetTextKeys(status.state).reason), checking: false };
    }
    const candidates = [...configuredPaths, lastDir].filter((path) => path !== "");
    if (!ready || !probe.configuredLoaded || probe.refreshingConfigured || candidates.some((path) => probe.checking[path]))
      return checkingText;
    return candidates.some((path) => probe.probes[path]?.state === "available")
      ? null
      : { text: t("detail.archiveNoAvailableTarget"), checking: false };
  }

  // Where the program has no folder dialog the target is typed instead (see FolderPathField).
  const [typingTarget, setTypingTarget] = useState(false);
  const browseRef = useRef<HTMLButtonElement | null>(null);
  const browse = async () => {
    setTypingTarget(false);
    try {
      const chosen = await chooseDirectory();
      if (chosen) {
        choose(chosen);
        void archiveTargetProbes.probePath(chosen, true);
      }
    } catch (cause) {
      if (isNoDialogError(cause)) setTypingTarget(true);
      else setError(formatError(cause, t));
    }
  };
  const finishTyping = (chosen: string | null) => {
    if (chosen !== null) {
      choose(chosen);
      void archiveTargetProbes.probePath(chosen, true);
    }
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
      <div className="pd-target-chips">
        {chips.map((chip) => {
          const status = statusOf(chip.path);
          const checking = chip.path !== "" && Boolean(probe.checking[chip.path]);
          const keys = archiveTargetTextKeys(checking ? "checking" : status.state);
          const tip = [chip.path, t(keys.reason), ...(chip.localOnly && chip.path !== "" ? [t("archiveTarget.baiduLocalOnly")] : [])];
          return (
            <Tooltip key={chip.label} content={[...new Set(tip.filter((line) => line !== ""))]} width={280}>
              <button
                type="button"
                className={`pd-chip ${target === chip.path && chip.path !== "" ? "selected" : ""}`}
                aria-label={t("archiveTarget.statusLabel", { target: chip.label, status: t(keys.status) })}
                aria-pressed={target === chip.path && chip.path !== ""}
                disabled={running || !usable(chip.path)}
                onClick={() => choose(chip.path)}
              >
                <ArchiveTargetStatusIcon status={status} />
                {chip.label}
              </button>
            </Tooltip>
          );
        })}
      </div>
      <div className="pd-target">
        <input className="field" readOnly value={target} placeholder={t("detail.archiveTargetPh")} />
        <button ref={browseRef} type="button" className="btn" onClick={() => void browse()} disabled={running} aria-expanded={typingTarget || undefined}>
          {t("np.browse")}
        </button>
      </div>
      {typingTarget && (
        <FolderPathField name={t("detail.archiveFolder")} initial={target} onUse={finishTyping} onCancel={() => finishTyping(null)} />
      )}
      {statusLine && (
        <p className="pd-target-status" role="status">
          {statusLine.checking && <Spinner size={12} />} {statusLine.text}
        </p>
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
        <button type="button" className="btn btn-primary" disabled={running || !usable(target)} onClick={() => void start()}>
          {running ? t("detail.archiving") : t("detail.startArchive")}
        </button>
      </footer>
    </PageDialog>
  );
}
