import { Files, LayoutGrid, ListTree, MemoryStick, Settings as Gear } from "lucide-react";
import type { ComponentType } from "react";
import { NavLink } from "react-router";
import { ProductMark } from "../components/ProductMark";
import { useI18n } from "../i18n/langStore";
import { cardTaskStore } from "../ipc/stores/cardTaskStore";
import { useConnection } from "../ipc/stores/connectionStore";
import { activeCardTask, readyCards, taskProgressPercent } from "../ipc/stores/taskMerge";
import { useStore } from "../lib/store";
import { ArchiveTargetRows } from "./ArchiveTargetRows";
import { startWindowDrag } from "./Frame";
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

function ProgressRing({ percent, title }: { percent: number | null; title: string }) {
  return (
    <span
      className={`nav-ring${percent === null ? " is-unknown" : ""}`}
      title={title}
      style={{ background: `conic-gradient(var(--gold2) ${percent ?? 0}%, var(--sep) 0)` }}
    >
      <span className="nav-ring-value">{percent ?? "?"}</span>
    </span>
  );
}

function IngestBadge() {
  const { t } = useI18n();
  const { tasks, volumes, dismissed, taskCards } = useStore(cardTaskStore);
  const connection = useConnection();
  const active = activeCardTask(tasks);
  if (active) {
    if (connection !== "connected") return <ProgressRing percent={null} title={t("ingest.taskUnknown")} />;
    const percent = taskProgressPercent(active);
    // The ring follows the card being copied, which need not be the one on screen: it names it.
    return <ProgressRing percent={percent} title={t("sidebar.taskProgress", { n: percent, card: active.cardLabel })} />;
  }
  if (connection !== "connected") return null;
  const waiting = readyCards(volumes, tasks, taskCards).filter((v) => !dismissed.includes(v.mountPoint)).length;
  return waiting > 0 ? <span className="nav-pill">{waiting}</span> : null;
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
