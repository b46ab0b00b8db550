import { Files, LayoutGrid, ListTree, MemoryStick, Settings as Gear } from "lucide-react";
import type { ComponentType } from "react";
import { NavLink } from "react-router";
import { ProductMark } from "../components/ProductMark";
import { useI18n } from "../i18n/langStore";
import { cardTaskStore } from "../ipc/stores/cardTaskStore";
import { useConnection, useUnknownStateKey } from "../ipc/stores/connectionStore";
import { activeCardTask } from "../ipc/stores/taskMerge";
import { useStore } from "../lib/store";
import { ArchiveTargetRows } from "./ArchiveTargetRows";
import { startWindowDrag } from "./Frame";
import { ingestBadge } from "./taskFigures";
import { SidebarDock } from "./overlays/sidebarDock";
import { ThemeToggle } from "./ThemeToggle";

interface NavEntry {
  to: string;
  key: string;
  Icon: ComponentType<{ size?: number; strokeWidth?: number }>;
}

const kNav: NavEntry[] = [
  { to: "/projects", key: "nav.projects", Icon: LayoutGrid },
  { to: "/copy", key: "nav.copy", Icon: Files },
  { to: "/ingest", key: "nav.ingest", Icon: MemoryStick },
  { to: "/presets", key: "nav.presets", Icon: ListTree },
  { to: "/settings", key: "nav.settings", Icon: Gear },
];

// The ring's figure is a share of one copy, never a count: it carries its unit, and it names the
// copy, since a bare 0 beside the item reads as "no copies" while two are listed.
function ProgressRing({ percent, label }: { percent: number | null; label: string }) {
  return (
    <span
      className={`nav-ring${percent === null ? " is-unknown" : ""}`}
      role="img"
      aria-label={label}
      title={label}
      style={{ background: `conic-gradient(var(--gold2) ${percent ?? 0}%, var(--sep) 0)` }}
    >
      <span className="nav-ring-value" aria-hidden="true">
        {percent ?? "?"}
        {percent !== null && <span className="nav-ring-unit">%</span>}
      </span>
    </span>
  );
}

function IngestBadge() {
  const { t } = useI18n();
  const { tasks, volumes, dismissed, taskCards } = useStore(cardTaskStore);
  const connected = useConnection() === "connected";
  const unknownKey = useUnknownStateKey();
  const badge = ingestBadge({ tasks, volumes, dismissed, taskCards, connected });
  switch (badge.kind) {
    case "unknown":
      return <ProgressRing percent={null} label={t(unknownKey)} />;
    case "progress": {
      const { task, percent } = badge;
      // The ring follows the card being copied, which need not be the one on screen: it names it.
      const label = badge.queued
        ? `${task.cardLabel} · ${t("ingest.phaseQueued")}`
        : t("sidebar.taskProgress", { n: percent, card: task.cardLabel });
      return <ProgressRing percent={percent} label={label} />;
    }
    case "ready":
      return <span className="nav-pill">{badge.cards}</span>;
    case "none":
      return null;
  }
}

export function Sidebar() {
  const { t } = useI18n();
  const { tasks } = useStore(cardTaskStore);
  const active = activeCardTask(tasks);

  return (
    <aside className="sidebar" data-drag-region="" onMouseDown={startWindowDrag}>
      <div className="sidebar-top" />
      <div className="brand">
        <ProductMark size={34} className="brand-mark" />
        <div className="brand-words">
          <span className="brand-name">{t("brand.name")}</span>
          <span className="brand-latin">{t("brand.latin")}</span>
        </div>
      </div>

      <nav className="nav" aria-label={t("brand.name")}>
        {kNav.map(({ to, key, Icon }) => {
          const target = to === "/ingest" && active ? `/ingest?task=${encodeURIComponent(active.id)}` : to;
          return (
            <NavLink key={to} to={target} className={({ isActive }) => `nav-item${isActive ? " is-active" : ""}`}>
              <Icon size={17} strokeWidth={1.9} />
              <span className="nav-text">{t(key)}</span>
              {to === "/ingest" && <IngestBadge />}
            </NavLink>
          );
        })}
      </nav>

      <div className="sidebar-section">
        <h2 className="sidebar-heading">{t("sidebar.archiveTargets")}</h2>
        <ArchiveTargetRows />
      </div>

      <SidebarDock />

      <div className="sidebar-bottom">
        <ThemeToggle />
      </div>
    </aside>
  );
}
