import { Check, Ellipsis, FolderMinus, Plus, RotateCcw, Trash2 } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { projectAppearance, ProjectAppearanceIcon } from "../../components/ProjectAppearance";
import { TruncatedText } from "../../components/TruncatedText";
import { formatBytes, formatDate } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { slotLabel } from "../../lib/presetNames";
import { usePresetName } from "../../lib/usePresetName";
import { isRecycled, type DashboardProject } from "./library";

export interface ProjectCardMenuActions {
  move: (groupId: string | null) => void;
  recycle: (menuButton: HTMLButtonElement | null) => void;
  restore: () => void;
  purge: (menuButton: HTMLButtonElement | null) => void;
}

export interface DashboardProjectCardProps {
  project: DashboardProject;
  groups: { id: string; name: string }[];
  groupId: string | null;
  menuOpen: boolean;
  toggleMenu: () => void;
  open: () => void;
  importAssets: () => void;
  actions: ProjectCardMenuActions;
}

// A project in the library: its cover in the project's look, its size and tags, and a menu with
// what can be done to it from here.
export function DashboardProjectCard({
  project,
  groups,
  groupId,
  menuOpen,
  toggleMenu,
  open,
  importAssets,
  actions,
}: DashboardProjectCardProps) {
  const { t, lang } = useI18n();
  const recycled = isRecycled(project);
  const status = project.status ?? "active";
  const acceptsImport = !recycled && status !== "archived" && status !== "creating";
  const look = projectAppearance(project);
  const menuButton = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const presetName = usePresetName(project.presetId, project.presetName ?? "");
  const subtitle = [project.shootDate ? formatDate(project.shootDate, lang) : "", presetName]
    .filter((part) => part !== "")
    .join(" · ");

  useEffect(() => {
    if (menuOpen) menuRef.current?.querySelector<HTMLElement>("[role='menuitem'], [role='menuitemradio']")?.focus();
  }, [menuOpen]);

  const activate = () => (recycled ? toggleMenu() : open());
  const onCardKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      activate();
    }
  };
  const stop = (event: MouseEvent) => event.stopPropagation();

  return (
    <article
      className={`project-card status-${status}${recycled ? " is-recycled" : ""}${menuOpen ? " menu-open" : ""}`}
      data-transfer-project={acceptsImport ? project.id : undefined}
      data-menu-root={recycled ? "" : undefined}
      tabIndex={0}
      aria-label={project.name}
      onClick={activate}
      onKeyDown={onCardKey}
    >
      <div className="project-cover" style={{ background: look.background, boxShadow: look.shadow }}>
        <span className="project-cover-icon">
          <ProjectAppearanceIcon icon={look.shownIcon} size={22} />
        </span>
        <span className={`project-status status-pill-${recycled ? "recycled" : status}`}>
          <span className="status-dot" />
          {recycled ? t("dash.inRecycleBin") : t(`status.${status}`)}
        </span>
        <div className="project-cover-text">
          <TruncatedText as="h3" className="project-name" text={project.name} />
          {subtitle && <p className="project-sub">{subtitle}</p>}
        </div>
      </div>
      <div className="project-body">
        <div className="project-size">
          <span className="project-size-label">{t("dash.sizeLabel")}</span>
          <span className="project-size-value">{formatBytes(Number(project.totalBytes) || 0)}</span>
          <span className="project-files">
            {`${Number(project.totalFiles) || 0} ${t("dash.filesSuffix")}`}
          </span>
        </div>
        <div className="project-tags">
          {(project.ingestSessions ?? 0) > 0 && (
            <span className="tag">{t("dash.ingested", { n: project.ingestSessions ?? 0 })}</span>
          )}
          {project.dualBacked && <span className="tag tag-gold">{t("dash.dual")}</span>}
          {project.verified && <span className="tag tag-green">{t("dash.verified")}</span>}
          {(project.cameraSlots ?? []).map((slot) => (
            <span key={slot} className="tag tag-slot">
              {slotLabel(slot, t)}
            </span>
          ))}
        </div>
        <div className="project-actions" data-menu-root="" onClick={stop}>
          {acceptsImport && (
            <button type="button" className="icon-btn" aria-label={t("asset.title")} title={t("asset.title")} onClick={importAssets}>
              <Plus />
            </button>
          )}
          <button
            ref={menuButton}
            type="button"
            className="icon-btn"
            aria-label={t("dash.projectMenu")}
            data-project-menu-button={project.id}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={toggleMenu}
          >
            <Ellipsis />
          </button>
        </div>
      </div>
      {menuOpen && (
        <div ref={menuRef} className="card-menu" role="menu" data-menu-root="" onClick={stop}>
          {recycled ? (
            <>
              <p className="menu-title">{t("dash.recycleBinActions")}</p>
              <button type="button" role="menuitem" className="menu-item" onClick={actions.restore}>
                <RotateCcw />
                {t("dash.restoreProject")}
              </button>
              <button type="button" role="menuitem" className="menu-item is-danger" onClick={() => actions.purge(menuButton.current)}>
                <Trash2 />
                {t("dash.purgeProject")}
              </button>
            </>
          ) : (
            <>
              <p className="menu-title">{t("dash.moveToGroup")}</p>
              <MoveItem label={t("dash.noGroup")} current={groupId === null} onClick={() => actions.move(null)} />
              {groups.map((group) => (
                <MoveItem key={group.id} label={group.name} current={groupId === group.id} onClick={() => actions.move(group.id)} />
              ))}
              <hr className="menu-sep" />
              <button type="button" role="menuitem" className="menu-item is-danger" onClick={() => actions.recycle(menuButton.current)}>
                <FolderMinus />
                {t("dash.moveToRecycleBin")}
              </button>
            </>
          )}
        </div>
      )}
    </article>
  );
}

function MoveItem({ label, current, onClick }: { label: string; current: boolean; onClick: () => void }) {
  return (
    <button type="button" role="menuitemradio" aria-checked={current} aria-pressed={current} className="menu-item" onClick={onClick}>
      <span className="menu-check">{current && <Check />}</span>
      {label}
    </button>
  );
}
