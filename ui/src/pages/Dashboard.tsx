import { Archive, CalendarPlus, CircleCheck, Clock3, FolderPlus, HardDrive, Plus, RefreshCw, TriangleAlert } from "lucide-react";
import { AnimatePresence, LayoutGroup, motion, useReducedMotion } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { formatError } from "../app/formatError";
import { focusFirstPresent } from "../components/focus";
import { Spinner } from "../components/Spinner";
import { formatBytes, formatDate } from "../i18n/format";
import { useI18n } from "../i18n/langStore";
import {
  createProjectGroup,
  deleteProjectGroup,
  listProjectEntries,
  listProjectOrganization,
  listRecycledProjectEntries,
  moveProjectToGroup,
  renameProjectGroup,
  restoreProject,
} from "../ipc/commands/projects";
import { cardTaskStore } from "../ipc/stores/cardTaskStore";
import { useProgramAnswersAgain } from "../ipc/stores/connectionStore";
import { transfers } from "../ipc/stores/transferStore";
import type { ProjectOrganization } from "../ipc/types";
import { useStore } from "../lib/store";
import { splitUnreadable } from "../lib/unreadableRecord";
import { kWindowEvents } from "../settings/keys";
import { DashboardProjectCard } from "./dashboard/DashboardProjectCard";
import { GroupActionMenu } from "./dashboard/GroupActionMenu";
import {
  dashboardCollectionLayoutKey,
  dashboardFigures,
  groupExists,
  groupFilterLabel,
  kStatusFilters,
  membershipOf,
  selectDashboardProjects,
  selectUnreadableProjects,
  splitGroups,
  uncountedProjects,
  unreadableGroupNote,
  type DashboardProject,
  type GroupFilter,
  type StatusFilter,
  type UnreadableProject,
} from "./dashboard/library";
import { NewProjectDialog } from "./dashboard/NewProjectDialog";
import { OverviewPanel } from "./dashboard/OverviewPanel";
import { ProjectDeleteDialog, runProjectDeleteFlow, type DeleteRequest } from "./dashboard/ProjectDeleteDialog";
import { ProjectLibraryScopeBar, type GroupEditor } from "./dashboard/ProjectLibraryScopeBar";
import { UnreadableProjectCard } from "./dashboard/UnreadableProjectCard";
import "./dashboard/dashboard.css";

export { DashboardProjectCard } from "./dashboard/DashboardProjectCard";
export { ProjectLibraryScopeBar } from "./dashboard/ProjectLibraryScopeBar";
export { runProjectDeleteFlow } from "./dashboard/ProjectDeleteDialog";
export {
  dashboardCollectionLayoutKey,
  projectDeleteDialogPolicy,
  resolveProjectGroupMenuPosition,
  selectDashboardProjects,
  shouldDismissProjectGroupActionMenu,
  shouldDismissProjectGroupPicker,
} from "./dashboard/library";

const kToastMs = 3000;
const kNoOrganization: ProjectOrganization = { groups: [], memberships: {} as never };

type Menu = null | { kind: "picker" } | { kind: "group"; groupId: string; trigger: HTMLElement } | { kind: "card"; projectId: string };

interface LoadState {
  loading: boolean;
  loaded: boolean;
  error: unknown;
}

// The ids of the finished card copies, so a copy finishing anywhere reloads the library.
function useDoneTaskKey(): string {
  const { tasks } = useStore(cardTaskStore);
  return useMemo(
    () =>
      tasks
        .filter((task) => task.state === "done")
        .map((task) => task.id)
        .sort()
        .join("|"),
    [tasks],
  );
}

export default function Dashboard() {
  const { t, lang } = useI18n();
  const navigate = useNavigate();
  const reduced = useReducedMotion() ?? false;
  const [projects, setProjects] = useState<DashboardProject[]>([]);
  const [unreadable, setUnreadable] = useState<UnreadableProject[]>([]);
  const [organization, setOrganization] = useState<ProjectOrganization>(kNoOrganization);
  const [load, setLoad] = useState<LoadState>({ loading: true, loaded: false, error: null });
  const [status, setStatus] = useState<StatusFilter>("all");
  const [group, setGroup] = useState<GroupFilter>("all");
  const [query, setQuery] = useState("");
  const [menu, setMenu] = useState<Menu>(null);
  const [editor, setEditor] = useState<GroupEditor>(null);
  const [newOpen, setNewOpen] = useState(false);
  const [deleteRequest, setDeleteRequest] = useState<DeleteRequest | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [deleteError, setDeleteError] = useState<unknown>(null);
  const [toast, setToast] = useState<{ text: string; id: number } | null>(null);
  const [overviewKey, setOverviewKey] = useState(0);
  const generation = useRef(0);
  const statusButtons = useRef(new Map<StatusFilter, HTMLButtonElement>());
  const doneTasks = useDoneTaskKey();

  const showToast = useCallback((text: string) => setToast({ text, id: Date.now() }), []);

  const reload = useCallback(async (): Promise<void> => {
    const mine = ++generation.current;
    setLoad((current) => ({ ...current, loading: true, error: null }));
    setOverviewKey((k) => k + 1);
    try {
      const [active, recycled, org] = await Promise.all([
        listProjectEntries(),
        listRecycledProjectEntries(),
        listProjectOrganization(),
      ]);
      if (mine !== generation.current) return;
      const live = splitUnreadable(active);
      const binned = splitUnreadable(recycled);
      setProjects([...(live.readable as DashboardProject[]), ...(binned.readable as DashboardProject[])]);
      setUnreadable([
        ...live.unreadable.map((entry) => ({ id: entry.id, reason: entry.reason, recycled: false })),
        ...binned.unreadable.map((entry) => ({ id: entry.id, reason: entry.reason, recycled: true })),
      ]);
      setOrganization(org);
      setLoad({ loading: false, loaded: true, error: null });
    } catch (error) {
      if (mine !== generation.current) return;
      setLoad((current) => ({ ...current, loading: false, error }));
      throw error;
    }
  }, []);
  const reloadQuietly = useCallback(() => reload().catch(() => undefined), [reload]);
  useProgramAnswersAgain(() => {
    if (load.error !== null) void reloadQuietly();
  });

  useEffect(() => {
    void reloadQuietly();
    return () => {
      generation.current += 1;
    };
  }, [reloadQuietly, doneTasks]);

  useEffect(() => {
    const onTransfer = () => void reloadQuietly();
    window.addEventListener(kWindowEvents.transferCompleted, onTransfer);
    return () => window.removeEventListener(kWindowEvents.transferCompleted, onTransfer);
  }, [reloadQuietly]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), kToastMs);
    return () => clearTimeout(timer);
  }, [toast]);

  // A group that is gone can no longer be the filter.
  useEffect(() => {
    if (load.loaded && !groupExists(organization, group)) setGroup("ungrouped");
  }, [organization, group, load.loaded]);

  // A card's menu that closes had focus inside it: focus goes back to the card's menu button, or,
  // when the card is gone from the grid, to the selected status filter; never to the page body.
  const returnFocusToCard = useCallback(
    (projectId: string) => {
      const button = document.querySelector<HTMLElement>(`[data-project-menu-button="${CSS.escape(projectId)}"]`);
      focusFirstPresent([button, statusButtons.current.get(status) ?? null]);
    },
    [status],
  );

  // A press outside every menu closes them all.
  useEffect(() => {
    if (menu === null) return;
    const onPointer = (event: PointerEvent) => {
      if (!(event.target as Element).closest?.("[data-menu-root]")) {
        setMenu(null);
        setEditor(null);
      }
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || menu.kind !== "card") return;
      setMenu(null);
      returnFocusToCard(menu.projectId);
    };
    document.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu, returnFocusToCard]);

  const shown = useMemo(
    () => selectDashboardProjects(projects, organization, status, group, query),
    [projects, organization, status, group, query],
  );
  const shownUnreadable = useMemo(
    () => selectUnreadableProjects(unreadable, organization, status, group, query),
    [unreadable, organization, status, group, query],
  );
  const figures = useMemo(() => dashboardFigures(projects), [projects]);
  const uncounted = uncountedProjects(unreadable);
  const groups = useMemo(() => splitGroups(organization), [organization]);
  const groupName = (filter: GroupFilter) => groupFilterLabel(organization, filter, t);
  // The group shown, when its record could not be read: the page says so above its projects.
  const shownGroupUnreadable = groups.unreadable.find((g) => group === `group:${g.id}`);
  const scopeTitle =
    group !== "all"
      ? groupName(group)
      : status === "all"
        ? t("dash.allProjects")
        : t(kStatusFilters.find((f) => f.value === status)!.key);

  const failToast = (error: unknown) => showToast(formatError(error, t));

  const saveEditor = async () => {
    if (!editor || editor.value.trim() === "") return;
    try {
      const org =
        editor.mode === "create"
          ? await createProjectGroup(editor.value)
          : await renameProjectGroup(editor.groupId, editor.value);
      setOrganization(org);
      setEditor(null);
      setMenu(null);
      void reloadQuietly();
    } catch (error) {
      failToast(error);
    }
  };

  const deleteGroup = async (groupId: string) => {
    setMenu(null);
    const name = groups.readable.find((g) => g.id === groupId)?.name ?? "";
    if (!window.confirm(t("dash.deleteGroupConfirm", { name }))) return;
    try {
      setOrganization(await deleteProjectGroup(groupId));
      if (group === `group:${groupId}`) setGroup("ungrouped");
      void reloadQuietly();
    } catch (error) {
      failToast(error);
    }
  };

  const move = async (projectId: string, groupId: string | null) => {
    setMenu(null);
    returnFocusToCard(projectId);
    try {
      setOrganization(await moveProjectToGroup(projectId, groupId));
      void reloadQuietly();
    } catch (error) {
      failToast(error);
    }
  };

  const restore = async (project: DashboardProject) => {
    setMenu(null);
    returnFocusToCard(project.id);
    try {
      await restoreProject(project.id);
      await reloadQuietly();
      showToast(t("dash.projectRestored", { name: project.name }));
    } catch (error) {
      failToast(error);
    }
  };

  const askDelete = (project: DashboardProject, intent: "recycle" | "purge", menuButton: HTMLButtonElement | null) => {
    setMenu(null);
    setDeleteError(null);
    deleteReturnTo.current = menuButton;
    setDeleteRequest({ project, intent, deleteRoot: false, returnTo: menuButton });
  };

  const deleteSucceeded = useRef(false);
  const deleteReturnTo = useRef<HTMLElement | null>(null);
  const confirmDelete = async () => {
    if (!deleteRequest || deleteBusy) return;
    setDeleteBusy(true);
    setDeleteError(null);
    const request = deleteRequest;
    try {
      await runProjectDeleteFlow(request);
      const success = request.intent === "recycle" ? "dash.projectRecycled" : request.deleteRoot ? "dash.projectPurgedWithFiles" : "dash.projectPurged";
      setProjects((list) =>
        request.intent === "recycle"
          ? list.map((p) => (p.id === request.project.id ? { ...p, recycledAt: new Date().toISOString() } : p))
          : list.filter((p) => p.id !== request.project.id),
      );
      deleteSucceeded.current = true;
      setDeleteRequest(null);
      showToast(t(success, { name: request.project.name }));
      reload().catch((error) => failToast(error));
    } catch (error) {
      setDeleteError(error);
      void reloadQuietly();
    } finally {
      setDeleteBusy(false);
    }
  };

  const restoreDeleteFocus = (previous: HTMLElement | null) => {
    const selectedStatus = statusButtons.current.get(status) ?? null;
    const candidates = deleteSucceeded.current ? [selectedStatus] : [previous, deleteReturnTo.current, selectedStatus];
    deleteSucceeded.current = false;
    focusFirstPresent(candidates);
  };

  const layoutKey = dashboardCollectionLayoutKey(status, group, shown);
  const openGroupMenu = menu?.kind === "group" ? groups.readable.find((g) => g.id === menu.groupId) : undefined;
  const gridTransition = reduced
    ? { duration: 0.12 }
    : { layout: { type: "spring" as const, duration: 0.36, bounce: 0.12 }, duration: 0.18 };

  return (
    <div className="dashboard">
      {load.loaded && load.error !== null && (
        <div className="banner banner-error" role="alert">
          <TriangleAlert />
          <span className="banner-text">
            {t("dash.refreshProjectsFailed")}
            {"\n"}
            {formatError(load.error, t)}
          </span>
          <button type="button" className="btn btn-small" onClick={() => void reloadQuietly()}>
            <RefreshCw />
            {t("dash.retryProjects")}
          </button>
        </div>
      )}

      <header className="dash-greeting">
        <div>
          <h1 className="dash-heading">
            {t("dash.headingPre")}
            <span className="dash-heading-accent">{t("dash.headingAccent")}</span>
            {t("dash.headingPost")}
          </h1>
          <p className="page-sub">
            {formatDate(new Date(), lang)}
            {load.loaded && ` · ${t("dash.activeCount", { n: figures.active })}`}
          </p>
        </div>
        <button type="button" className="btn btn-primary" data-primary-action="" onClick={() => setNewOpen(true)}>
          <Plus />
          {t("dash.newProject")}
        </button>
      </header>

      <div className="figure-row">
        {[
          { key: "dash.statMonth", value: String(figures.month), Icon: CalendarPlus },
          { key: "dash.statBytes", value: formatBytes(figures.bytes), Icon: HardDrive },
          { key: "dash.statPending", value: String(figures.pending), Icon: Clock3 },
          { key: "dash.statArchived", value: String(figures.archived), Icon: Archive },
        ].map(({ key, value, Icon }, index) => (
          <motion.div
            key={key}
            className="figure-card"
            initial={{ opacity: 0, y: reduced ? 0 : 6 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ delay: reduced ? 0 : 0.05 + 0.07 * index, duration: reduced ? 0.12 : 0.3 }}
          >
            <span className="figure-icon">
              <Icon size={16} />
            </span>
            <span className="figure-value">{load.loaded ? value : "—"}</span>
            <span className="figure-label" title={t(key)}>
              {t(key)}
            </span>
          </motion.div>
        ))}
      </div>
      {load.loaded && uncounted > 0 && (
        <p className="figures-note" role="note">
          <TriangleAlert size={14} aria-hidden="true" />
          {t("dash.figuresUnreadable", { n: uncounted })}
        </p>
      )}

      <OverviewPanel reloadKey={overviewKey} />

      {!load.loaded ? (
        <div className="panel library-state" aria-busy={load.error === null}>
          {load.error !== null ? (
            <>
              <TriangleAlert className="state-icon is-error" />
              <p className="state-title">{t("dash.loadProjectsFailed")}</p>
              <p className="state-text">{formatError(load.error, t)}</p>
              <button type="button" className="btn" onClick={() => void reloadQuietly()}>
                <RefreshCw />
                {t("dash.retryProjects")}
              </button>
            </>
          ) : (
            <>
              <Spinner size={22} />
              <p className="state-text">{t("dash.loadingProjects")}</p>
            </>
          )}
        </div>
      ) : projects.length === 0 && unreadable.length === 0 ? (
        <div className="panel library-state is-empty">
          <span className="empty-mark">
            <FolderPlus size={26} />
          </span>
          <p className="state-title">{t("dash.emptyTitle")}</p>
          <p className="state-text">{t("dash.emptyDesc")}</p>
          <button type="button" className="btn btn-primary" onClick={() => setNewOpen(true)}>
            <Plus />
            {t("dash.newProject")}
          </button>
        </div>
      ) : (
        <section className="library">
          <ProjectLibraryScopeBar
            title={scopeTitle}
            count={shown.length + shownUnreadable.length}
            status={status}
            setStatus={setStatus}
            group={group}
            groupLabel={groupName(group)}
            groups={organization.groups}
            countFor={(option) =>
              selectDashboardProjects(projects, organization, status, option, "").length +
              selectUnreadableProjects(unreadable, organization, status, option, "").length
            }
            pickerOpen={menu?.kind === "picker" || menu?.kind === "group"}
            setPickerOpen={(open) => {
              setMenu(open ? { kind: "picker" } : null);
              if (!open) setEditor(null);
            }}
            chooseGroup={setGroup}
            openGroupMenu={(groupId, trigger) => setMenu({ kind: "group", groupId, trigger })}
            editor={editor}
            setEditor={setEditor}
            saveEditor={() => void saveEditor()}
            query={query}
            setQuery={setQuery}
            statusButtonRef={(value, element) => {
              if (element) statusButtons.current.set(value, element);
              else statusButtons.current.delete(value);
            }}
          />
          {shownGroupUnreadable && (
            <p className="figures-note" role="note">
              <TriangleAlert size={14} aria-hidden="true" />
              {unreadableGroupNote(shownGroupUnreadable, t)}
            </p>
          )}
          <LayoutGroup id={layoutKey}>
            <div className="project-grid" data-transfer-project-grid="">
              <AnimatePresence mode="popLayout" initial={false}>
                {shown.map((project) => (
                  <motion.div
                    key={project.id}
                    layout={!reduced}
                    initial={{ opacity: 0 }}
                    animate={{ opacity: 1 }}
                    exit={{ opacity: 0, transition: { duration: reduced ? 0.1 : 0.11 } }}
                    transition={gridTransition}
                    className="project-cell"
                  >
                    <DashboardProjectCard
                      project={project}
                      groups={groups.readable}
                      groupId={membershipOf(organization, project.id)}
                      menuOpen={menu?.kind === "card" && menu.projectId === project.id}
                      toggleMenu={() =>
                        setMenu((current) =>
                          current?.kind === "card" && current.projectId === project.id ? null : { kind: "card", projectId: project.id },
                        )
                      }
                      open={() => navigate(`/projects/${encodeURIComponent(project.id)}`)}
                      importAssets={() => transfers.openImport(project.id, [])}
                      actions={{
                        move: (groupId) => void move(project.id, groupId),
                        recycle: (button) => askDelete(project, "recycle", button),
                        restore: () => void restore(project),
                        purge: (button) => askDelete(project, "purge", button),
                      }}
                    />
                  </motion.div>
                ))}
              </AnimatePresence>
              {/* Listed by place: two rows without a readable id may show the same id. */}
              {shownUnreadable.map((project, index) => (
                <div key={`unreadable:${index}`} className="project-cell">
                  <UnreadableProjectCard project={project} />
                </div>
              ))}
              {shown.length === 0 && shownUnreadable.length === 0 && (
                <div className="library-filtered-empty">
                  <p className="state-title">{t("dash.filteredEmptyTitle")}</p>
                  <p className="state-text">{t("dash.filteredEmptyDesc")}</p>
                </div>
              )}
            </div>
          </LayoutGroup>
        </section>
      )}

      {openGroupMenu && menu?.kind === "group" && (
        <GroupActionMenu
          name={openGroupMenu.name}
          trigger={menu.trigger}
          rename={() => {
            setEditor({ mode: "rename", groupId: openGroupMenu.id, value: openGroupMenu.name });
            setMenu({ kind: "picker" });
          }}
          remove={() => void deleteGroup(openGroupMenu.id)}
          close={() => setMenu({ kind: "picker" })}
        />
      )}

      <NewProjectDialog
        open={newOpen}
        close={() => setNewOpen(false)}
        created={() => {
          void reloadQuietly();
          showToast(t("dash.created"));
        }}
        failed={() => void reloadQuietly()}
      />

      <ProjectDeleteDialog
        request={deleteRequest}
        busy={deleteBusy}
        error={deleteError}
        setDeleteRoot={(on) => setDeleteRequest((current) => (current ? { ...current, deleteRoot: on } : current))}
        confirm={() => void confirmDelete()}
        close={() => !deleteBusy && setDeleteRequest(null)}
        restoreFocus={restoreDeleteFocus}
      />

      <AnimatePresence>
        {toast && (
          <motion.div
            key={toast.id}
            className="dash-toast"
            role="status"
            initial={{ opacity: 0, y: reduced ? 0 : -8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0 }}
            transition={{ duration: reduced ? 0.12 : 0.2 }}
          >
            <CircleCheck size={15} />
            {toast.text}
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}

