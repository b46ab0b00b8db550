import { ArrowLeft } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { formatError } from "../app/formatError";
import { projectAppearance, ProjectAppearanceIcon } from "../components/ProjectAppearance";
import { ShownPaths, tryReveal } from "../components/ShownPaths";
import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { TransferTaskList } from "../components/transfer/TransferTaskList";
import { useProgramAnswersAgain } from "../ipc/stores/connectionStore";
import { transfers } from "../ipc/stores/transferStore";
import { Spinner } from "../components/Spinner";
import { formatBytes, formatDate } from "../i18n/format";
import { useI18n } from "../i18n/langStore";
import { programText } from "../i18n/programTexts";
import { cancelArchive, listArchiveTasks, retryArchive } from "../ipc/commands/archives";
import {
  cleanupProject,
  deleteProject,
  getProjectDetail,
  resumeProjectCreation,
  trashProject,
} from "../ipc/commands/projects";
import { rereadWhenInterruptedRunsTold, subscribeArchiveEvents } from "../ipc/events";
import type { ArchiveTaskSnapshot } from "../ipc/types";
import { kWindowEvents } from "../settings/keys";
import { ArchiveDialog, type ArchiveStart } from "./project/ArchiveDialog";
import { ArchiveRail } from "./project/ArchiveRail";
import { CameraMix } from "./project/CameraMix";
import { currentArchiveTask, kActiveArchiveStates, type ProjectDetail as Detail } from "./project/detailModel";
import { FolderTree } from "./project/FolderTree";
import { NasArchivePanel } from "./project/NasArchivePanel";
import { SessionTimeline } from "./project/SessionTimeline";
import { usePresetName } from "../lib/usePresetName";
import "./project/project.css";

export { ArchiveRail } from "./project/ArchiveRail";

const kSlowMs = 4000;
const kArchivePollMs = 10000;

interface DetailState {
  id: string;
  detail: Detail | null | undefined;   // undefined while loading, null after a failure
  error: string | null;
  slow: boolean;
}

// Two columns when the page opens at 900 px or more; afterwards the switch waits for 880 / 920 px
// so a width near the edge does not flip the layout back and forth.
function useTwoColumns(ref: React.RefObject<HTMLElement | null>, shown: boolean) {
  const [two, setTwo] = useState(() => window.innerWidth >= 900);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    setTwo(element.clientWidth >= 900);
    const observer = new ResizeObserver(([entry]) => {
      const width = entry.contentRect.width;
      setTwo((current) => (current ? width >= 880 : width >= 920));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, shown]);
  return two;
}

export default function ProjectDetail() {
  const { id = "" } = useParams();
  const navigate = useNavigate();
  const { t, lang } = useI18n();
  const [state, setState] = useState<DetailState>({ id, detail: undefined, error: null, slow: false });
  const [banner, setBanner] = useState<string | null>(null);
  const [archiveTask, setArchiveTask] = useState<ArchiveTaskSnapshot | null>(null);
  const [nasActive, setNasActive] = useState(false);
  const [nasRefresh, setNasRefresh] = useState(0);
  const [archiveOpen, setArchiveOpen] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [busy, setBusy] = useState(false);
  const [revealed, setRevealed] = useState<{ path: string; failure: unknown } | null>(null);
  const generation = useRef(0);
  const pageRef = useRef<HTMLDivElement>(null);
  const twoColumns = useTwoColumns(pageRef, Boolean(state.detail));

  const load = useCallback(() => {
    const mine = ++generation.current;
    setState({ id, detail: undefined, error: null, slow: false });
    const slowTimer = setTimeout(() => {
      if (generation.current === mine) setState((s) => ({ ...s, slow: true }));
    }, kSlowMs);
    getProjectDetail(id)
      .then((detail) => {
        if (generation.current === mine) setState({ id, detail: detail as Detail, error: null, slow: false });
      })
      .catch((cause) => {
        if (generation.current === mine) setState({ id, detail: null, error: formatError(cause, t), slow: false });
      })
      .finally(() => clearTimeout(slowTimer));
  }, [id, t]);

  useEffect(() => {
    load();
    return () => {
      generation.current++;
    };
  }, [load]);

  useProgramAnswersAgain(() => {
    if (state.error !== null) load();
  });

  useEffect(() => {
    const reload = () => load();
    window.addEventListener(kWindowEvents.transferCompleted, reload);
    return () => window.removeEventListener(kWindowEvents.transferCompleted, reload);
  }, [load]);

  // Follows the project's local archive: events when they can be had, else a 10 s poll. A list
  // read while an event came is older than that event: it is dropped, else a finished archive
  // whose last event came meanwhile would show as running, with nothing more to come.
  const archiveEvents = useRef(0);
  useEffect(() => {
    let stopped = false;
    let poll: ReturnType<typeof setInterval> | undefined;
    let unsubscribe: (() => void) | undefined;
    setArchiveTask(null);
    const readTasks = () => {
      const before = archiveEvents.current;
      return listArchiveTasks()
        .then((tasks) => {
          if (!stopped && archiveEvents.current === before) setArchiveTask(currentArchiveTask(tasks, id));
        })
        .catch(() => {});
    };
    const visible = () => document.visibilityState === "visible" && void readTasks();
    // An interrupted attempt's end names the files its run left once the program has looked: it is
    // read again then, whether or not this page read the list before.
    const stopTold = rereadWhenInterruptedRunsTold(() => void readTasks());
    subscribeArchiveEvents((snapshot) => {
      if (snapshot.projectId !== id) return;
      archiveEvents.current += 1;
      setArchiveTask(snapshot);
    })
      .then((off) => {
        if (stopped) return off();
        unsubscribe = off;
        void readTasks();
      })
      .catch(() => {
        void readTasks();
        poll = setInterval(() => document.visibilityState === "visible" && void readTasks(), kArchivePollMs);
      });
    document.addEventListener("visibilitychange", visible);
    return () => {
      stopped = true;
      unsubscribe?.();
      stopTold();
      clearInterval(poll);
      document.removeEventListener("visibilitychange", visible);
    };
  }, [id]);

  const lastState = useRef<string | null>(null);
  useEffect(() => {
    const stateNow = archiveTask?.state ?? null;
    if (stateNow === lastState.current) return;
    lastState.current = stateNow;
    if (!archiveTask) return;
    const message = typeof archiveTask.message === "string" && archiveTask.message ? archiveTask.message : null;
    if (stateNow === "done") {
      setBanner(t("detail.archiveDone"));
      load();
    } else if (stateNow === "failed") setBanner(message ? programText(message, t) : t("detail.archiveFailed"));
    else if (stateNow === "cancelled") setBanner(message ? programText(message, t) : t("detail.archiveCancelled"));
  }, [archiveTask, load, t]);

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (cause) {
      setBanner(formatError(cause, t));
    } finally {
      setBusy(false);
    }
  };
  // The file manager is asked to show the path, and the path is shown here too: without a window
  // or a file manager nothing else would appear.
  const reveal = (path: string) => {
    setRevealed({ path, failure: null });
    void tryReveal(path).then((failure) => setRevealed((current) => (current?.path === path ? { path, failure } : current)));
  };

  const detail = state.id === id ? state.detail : undefined;
  const presetName = usePresetName(detail?.project.presetId, detail?.project.presetName ?? "");
  // The heading is on screen from the first frame, the project's name in it once the read answers:
  // a read that waits on a slow or stopped disk must not leave the page without its heading (the
  // focus goes to it, and the user sees where they are).
  const look = detail ? projectAppearance(detail.project) : null;
  const header = (
    <header className="pd-header">
      <button type="button" className="icon-btn" aria-label={t("detail.back")} onClick={() => navigate(-1)}>
        <ArrowLeft size={18} />
      </button>
      {look && (
        <div className="pd-tile" style={{ background: look.background, boxShadow: look.shadow }}>
          <ProjectAppearanceIcon icon={look.shownIcon} size={28} />
        </div>
      )}
      <div className="pd-title">
        <h1>{detail ? detail.project.name : detail === undefined ? t("detail.opening") : t("detail.notOpened")}</h1>
        {detail && (
          <p>
            {formatDate(detail.project.shootDate, lang)} · {presetName} ·{" "}
            <span className={`pd-status ${detail.project.status === "archived" ? "archived" : ""}`}>
              ● {t(`status.${detail.project.status}`)}
            </span>
          </p>
        )}
      </div>
    </header>
  );
  if (detail === undefined || detail === null) {
    return (
      <div className="pd-page" ref={pageRef} aria-busy={detail === undefined}>
        {header}
        <div className="pd-state">
          {detail === undefined ? (
            <>
              <Spinner size={24} />
              <p>{t("dash.storageLoading")}</p>
              {state.slow && <p className="pd-muted">{t("detail.slowReadHint")}</p>}
            </>
          ) : (
            <p className="pd-error">{state.error || t("detail.notFound")}</p>
          )}
          <div className="pd-actions">
            <button type="button" className="btn" onClick={() => navigate("/projects")}>
              {t("detail.back")}
            </button>
            {detail === null && (
              <button type="button" className="btn" onClick={load}>
                {t("ingest.recoveryRecheck")}
              </button>
            )}
          </div>
        </div>
      </div>
    );
  }

  const project = detail.project;
  const status = project.status;
  const creating = status === "creating";
  // The folder's figures are counted from the folder: one not where it was, or not answering, is
  // not an empty project, so no count is shown for it.
  const folderCounted =
    detail.localCopyState !== "missingUnexpectedly" &&
    detail.localCopyState !== "diskNotConnected" &&
    detail.localCopyState !== "diskElsewhere" &&
    detail.localCopyState !== "unavailable";
  const archiveRunning = (archiveTask !== null && kActiveArchiveStates.includes(archiveTask.state)) || nasActive;

  const resumeCreation = () =>
    act(async () => {
      await resumeProjectCreation(project.id);
      setBanner(t("detail.creationResumed"));
      load();
    });
  const removeKeepFiles = () =>
    act(async () => {
      if (!window.confirm(t("detail.removeKeepFilesConfirm"))) return;
      await deleteProject(project.id, true);
      navigate("/projects", { replace: true });
    });
  const moveToRecycleBin = () =>
    act(async () => {
      if (!window.confirm(t("dash.recycleTitle", { name: project.name }))) return;
      await trashProject(project.id);
      navigate("/projects", { replace: true });
    });
  const cleanup = () =>
    act(async () => {
      if (!window.confirm(t("detail.cleanupConfirm"))) return;
      await cleanupProject(project.id);
      setBanner(t("detail.cleaned"));
      load();
    });
  const archiveStarted = (start: ArchiveStart) => {
    if (start.kind === "network") {
      setNasActive(true);
      setNasRefresh((n) => n + 1);
      setBanner(null);
    } else if (start.kind === "local") {
      const begun: ArchiveTaskSnapshot = {
        id: start.id,
        projectId: project.id,
        projectName: project.name,
        targetDir: "",
        state: "copying",
        filesDone: 0,
        filesTotal: project.totalFiles,
        bytesDone: 0,
        bytesTotal: project.totalBytes,
      };
      // Shown at once as begun, unless its own events already told more.
      setArchiveTask((current) => (current?.id === start.id ? current : begun));
      setBanner(t("detail.archiveStarted"));
      load();
    } else {
      setBanner(t("detail.completed"));
      load();
    }
  };

  return (
    <div className="pd-page" ref={pageRef}>
      {header}

      <div className="pd-actions">
        {!creating && status !== "archived" && (
          <button type="button" className="btn" disabled={busy} onClick={() => transfers.openImport(project.id)}>
            {t("asset.title")}
          </button>
        )}
        {creating ? (
          <>
            {detail.creationRecoveryPath && (
              <button type="button" className="btn" disabled={busy} onClick={() => reveal(detail.creationRecoveryPath!)}>
                {t("detail.openCreationRecovery")}
              </button>
            )}
            <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void resumeCreation()}>
              {t("detail.resumeCreation")}
            </button>
            <button type="button" className="btn" disabled={busy} onClick={() => void removeKeepFiles()}>
              {t("detail.removeKeepFiles")}
            </button>
          </>
        ) : (
          <>
            {detail.localCopyState === "present" && (
              <button type="button" className="btn" disabled={busy} onClick={() => reveal(project.rootPath)}>
                {t("detail.openFolder")}
              </button>
            )}
            <button type="button" className="btn" disabled={busy} onClick={() => void moveToRecycleBin()}>
              {t("dash.moveToRecycleBin")}
            </button>
          </>
        )}
        {status === "active" && (
          <button
            type="button"
            className="btn"
            onClick={() => navigate(`/ingest?project=${encodeURIComponent(project.id)}`)}
          >
            {t("detail.ingest")}
          </button>
        )}
        <ReportsLauncher scope="all" projectId={project.id} />
        {status !== "archived" && !creating && (
          <button type="button" className="btn btn-primary" disabled={archiveRunning} onClick={() => setArchiveOpen(true)}>
            {archiveRunning ? t("detail.archiveRunning") : t("detail.finish")}
          </button>
        )}
      </div>

      {revealed && <ShownPaths paths={[{ label: t("paths.title"), path: revealed.path }]} failure={revealed.failure} />}

      {banner && (
        <p className="pd-banner" role="status">
          {banner}
        </p>
      )}

      <div className="pd-notices">
        {creating && <p className="pd-notice">{t("detail.resumeCreationHint")}</p>}
        {creating && detail.creationRecoveryPath && <p className="pd-notice">{t("detail.creationRecoveryHint")}</p>}
        {detail.localCopyState === "cleaned" && <p className="pd-notice green">{t("detail.localCopyCleaned")}</p>}
        {detail.localCopyState === "cleanupInterrupted" && <p className="pd-notice">{t("detail.cleanupInterrupted")}</p>}
        {detail.localCopyState === "legacyUnknown" && <p className="pd-notice">{t("detail.legacyLocalCopyUnknown")}</p>}
        {detail.localCopyState === "unavailable" && <p className="pd-notice red">{t("detail.rootUnavailable")}</p>}
        {detail.localCopyState === "missingUnexpectedly" && !creating && (
          <p className="pd-notice red">{t("detail.rootMissing", { path: project.rootPath })}</p>
        )}
        {detail.localCopyState === "diskNotConnected" && !creating && (
          <p className="pd-notice red">{t("detail.rootDiskAway", { path: project.rootPath, disk: detail.rootDisk ?? "" })}</p>
        )}
        {detail.localCopyState === "diskElsewhere" && !creating && (
          <p className="pd-notice red">
            {t("detail.rootDiskElsewhere", {
              path: project.rootPath,
              disk: detail.rootDisk ?? "",
              then: detail.rootDiskMountedThen ?? "",
              now: detail.rootDiskMountedNow ?? "",
            })}
          </p>
        )}
      </div>

      <TransferTaskList projectId={project.id} />
      <NasArchivePanel projectId={project.id} refreshSignal={nasRefresh} onActiveChange={setNasActive} />
      {archiveTask && (
        <ArchiveRail
          task={archiveTask}
          retrying={retrying}
          cancel={() =>
            void act(async () => {
              if (window.confirm(t("detail.cancelArchiveConfirm"))) await cancelArchive(archiveTask.id);
            })
          }
          retry={() =>
            void act(async () => {
              setRetrying(true);
              try {
                const before = archiveEvents.current;
                const newId = await retryArchive(archiveTask.id);
                const listed = (await listArchiveTasks()).find((task) => task.id === newId);
                if (listed && archiveEvents.current === before) setArchiveTask(listed);
                setBanner(t("detail.archiveStarted"));
                load();
              } finally {
                setRetrying(false);
              }
            })
          }
        />
      )}

      {status === "archived" && project.archivePath && (
        <section className="pd-panel pd-archived">
          <strong>{t("detail.archivedSafe")}</strong>
          <button type="button" className="btn btn-ghost pd-path" onClick={() => reveal(project.archivePath!)}>
            {project.archivePath}
          </button>
          <p>{t("detail.canRelease", { size: formatBytes(detail.releasableBytes) })}</p>
          {(detail.rootExists || detail.localCopyState === "cleanupInterrupted") && (
            <button type="button" className="btn btn-danger" disabled={busy} onClick={() => void cleanup()}>
              {detail.localCopyState === "cleanupInterrupted" ? t("detail.resumeCleanup") : t("detail.cleanup")}
            </button>
          )}
        </section>
      )}

      <div className="pd-figures">
        <Figure label={t("detail.totalFiles")} value={folderCounted ? project.totalFiles.toLocaleString() : "—"} />
        <Figure label={t("detail.totalBytes")} value={folderCounted ? formatBytes(project.totalBytes) : "—"} />
        <Figure label={t("detail.sessions")} value={String(detail.sessions.length)} />
        <Figure label={t("detail.cameras")} value={String(detail.cameras.length)} />
      </div>

      <div className={`pd-content ${twoColumns ? "two" : "one"}`}>
        <SessionTimeline sessions={detail.sessions} reveal={reveal} />
        <div className="pd-side">
          <CameraMix cameras={detail.cameras} />
          <FolderTree tree={detail.directoryTree} looked={folderCounted} />
        </div>
      </div>

      <ArchiveDialog open={archiveOpen} detail={detail} close={() => setArchiveOpen(false)} started={archiveStarted} />
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="pd-figure">
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}
