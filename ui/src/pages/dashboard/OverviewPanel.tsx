import { HardDrive, Server, Settings2, TrendingDown, TrendingUp, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import {
  getDashboardStats,
  inspectStorageCapacity,
  type DashboardProjectStat,
  type DashboardStats,
  type StorageCapacity,
} from "../../ipc/commands/projects";
import { kWindowEvents } from "../../settings/keys";
import { loadSettings } from "../../settings/settings";

type Loaded<T> = { state: "loading" } | { state: "failed" } | { state: "ready"; value: T };

interface StorageRow {
  key: "work" | "system" | "nas";
  capacity: Loaded<StorageCapacity>;
  path: string;
}

// How much was copied this year, month by month, and which projects hold the most and the
// least; beside it the free space of the working disk and the NAS folder.
export function OverviewPanel({ reloadKey }: { reloadKey: number }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const year = new Date().getFullYear();
  const [stats, setStats] = useState<Loaded<DashboardStats>>({ state: "loading" });
  const [storage, setStorage] = useState<StorageRow[] | null>(null);

  useEffect(() => {
    let live = true;
    getDashboardStats(year).then(
      (value) => live && setStats({ state: "ready", value }),
      () => live && setStats({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [year, reloadKey]);

  const readStorage = useCallback(async (isLive: () => boolean) => {
    let work = "";
    let nas = "";
    try {
      const settings = await loadSettings();
      work = settings.workDir || settings.backupDir;
      nas = settings.nasDir;
    } catch {
      // Without settings the system disk is still worth showing.
    }
    const rows: StorageRow[] = [
      { key: work ? "work" : "system", path: work, capacity: { state: "loading" } },
      { key: "nas", path: nas, capacity: { state: "loading" } },
    ];
    if (isLive()) setStorage(rows);
    const answers = await Promise.all(
      rows.map((row) =>
        (row.key === "nas" && row.path === ""
          ? Promise.resolve<StorageCapacity>({ path: "", state: "unconfigured", totalBytes: 0, freeBytes: 0 })
          : inspectStorageCapacity(row.path)
        ).then(
          (value): Loaded<StorageCapacity> => ({ state: "ready", value }),
          (): Loaded<StorageCapacity> => ({ state: "failed" }),
        ),
      ),
    );
    if (isLive()) setStorage(rows.map((row, i) => ({ ...row, capacity: answers[i] })));
  }, []);

  useEffect(() => {
    let generation = 0;
    const refresh = () => {
      const mine = ++generation;
      void readStorage(() => mine === generation);
    };
    refresh();
    window.addEventListener(kWindowEvents.settingsChanged, refresh);
    return () => {
      generation = -1;
      window.removeEventListener(kWindowEvents.settingsChanged, refresh);
    };
  }, [readStorage, reloadKey]);

  return (
    <section className="overview" aria-label={t("dash.overviewEyebrow")}>
      <div className="overview-card yearly-card" aria-busy={stats.state === "loading"}>
        <div className="overview-head">
          <div>
            <span className="eyebrow">{t("dash.overviewEyebrow")}</span>
            <h2 className="overview-title">{t("dash.yearlyCopied")}</h2>
            <p className="overview-sub">{t("dash.yearlyScope")}</p>
          </div>
          <span className="overview-figure">
            {stats.state === "ready" ? formatBytes(stats.value.copiedBytes) : stats.state === "failed" ? "—" : "…"}
          </span>
        </div>
        {stats.state === "ready" && (stats.value.unreadableRecords ?? 0) > 0 && (
          <p className="figures-note" role="note">
            <TriangleAlert size={14} aria-hidden="true" />
            {t("dash.statsUnreadable", { n: stats.value.unreadableRecords })}
          </p>
        )}
        {stats.state === "failed" ? (
          <p className="overview-unavailable">{t("dash.statsUnavailable")}</p>
        ) : (
          <MonthChart months={stats.state === "ready" ? stats.value.monthlyCopiedBytes : null} />
        )}
        <div className="project-range">
          <span className="range-title">{t("dash.projectRange")}</span>
          {stats.state === "ready" && (stats.value.largestProject || stats.value.smallestProject) ? (
            <div className="range-rows">
              <RangeRow icon={<TrendingUp size={14} />} label={t("dash.largestProject")} stat={stats.value.largestProject} />
              <RangeRow icon={<TrendingDown size={14} />} label={t("dash.smallestProject")} stat={stats.value.smallestProject} />
            </div>
          ) : (
            <span className="range-empty">{stats.state === "failed" ? t("dash.statsUnavailable") : t("dash.noProjectStats")}</span>
          )}
        </div>
      </div>
      <div
        className="overview-card storage-card"
        aria-busy={storage === null || storage.some((row) => row.capacity.state === "loading")}
      >
        <span className="eyebrow">{t("dash.storageTitle")}</span>
        <h2 className="overview-title">{t("dash.storageHeadline")}</h2>
        <p className="overview-sub">{t("dash.storageSubtitle")}</p>
        <div className="storage-rows">
          {(storage ?? []).map((row) => (
            <StorageMeter key={row.key} row={row} choosePath={() => navigate("/settings")} />
          ))}
          {storage === null && <p className="overview-unavailable">{t("dash.storageLoading")}</p>}
        </div>
      </div>
    </section>
  );
}

function MonthChart({ months }: { months: number[] | null }) {
  const { t, lang } = useI18n();
  const values = months ?? new Array<number>(12).fill(0);
  const peak = Math.max(1, ...values);
  const monthName = (index: number) =>
    lang === "en" ? new Date(2000, index, 1).toLocaleString("en-US", { month: "short" }) : String(index + 1);
  return (
    <div className={`month-chart${months ? "" : " is-loading"}`} role="img" aria-label={t("dash.chartAria")}>
      {values.map((value, index) => {
        const label = t("dash.monthValue", { month: monthName(index), size: formatBytes(value) });
        return (
          <div key={index} className="month-bar" title={label}>
            <span className="month-fill" style={{ height: `${value > 0 ? Math.max(4, (value / peak) * 100) : 0}%` }} />
            <span className="month-label">{index + 1}</span>
          </div>
        );
      })}
    </div>
  );
}

function RangeRow({ icon, label, stat }: { icon: React.ReactNode; label: string; stat?: DashboardProjectStat }) {
  return (
    <div className="range-row">
      <span className="range-label">
        {icon}
        {label}
      </span>
      <span className="range-name" title={stat?.projectName}>
        {stat?.projectName ?? "—"}
      </span>
      <span className="range-size">{stat ? formatBytes(stat.totalBytes) : ""}</span>
    </div>
  );
}

const kStateKeys: Record<string, string> = {
  unconfigured: "dash.storageUnconfigured",
  missing: "dash.storageMissing",
  notDirectory: "dash.storageNotDirectory",
  unavailable: "dash.storageUnavailable",
};

function StorageMeter({ row, choosePath }: { row: StorageRow; choosePath: () => void }) {
  const { t } = useI18n();
  const title = t(row.key === "work" ? "dash.storageWork" : row.key === "system" ? "dash.storageSystem" : "dash.storageNas");
  const Icon = row.key === "nas" ? Server : HardDrive;
  const capacity = row.capacity;
  const available = capacity.state === "ready" && capacity.value.state === "available" && capacity.value.totalBytes > 0;
  const used = available ? capacity.value.totalBytes - capacity.value.freeBytes : 0;
  const share = available ? Math.min(100, Math.max(0, (used / capacity.value.totalBytes) * 100)) : 0;
  const stateText =
    capacity.state === "loading"
      ? t("dash.storageLoading")
      : capacity.state === "failed"
        ? t("dash.storageUnavailable")
        : available
          ? t("dash.storageFree", { size: formatBytes(capacity.value.freeBytes) })
          : t(kStateKeys[capacity.value.state] ?? "dash.storageUnavailable");
  const pathText = row.key === "system" ? t("dash.storageSystemPath") : row.path;
  const needsPath = capacity.state === "ready" && capacity.value.state === "unconfigured";
  return (
    <div className={`storage-meter${available ? "" : " is-muted"}${share > 90 ? " is-full" : ""}`}>
      <div className="storage-meter-head">
        <span className="storage-name">
          <Icon size={14} aria-hidden="true" />
          {title}
        </span>
        <span className="storage-state">{stateText}</span>
      </div>
      <div className="storage-track" aria-hidden="true">
        <span className="storage-used" style={{ width: `${share}%` }} />
      </div>
      <div className="storage-meter-foot">
        {row.key === "system" ? (
          <span className="storage-note">{pathText}</span>
        ) : (
          <span className="storage-path" title={pathText}>
            {pathText}
          </span>
        )}
        {available && <span className="storage-used-text">{t("dash.storageUsed", { size: formatBytes(used) })}</span>}
        {needsPath && (
          <button type="button" className="btn btn-ghost btn-small" onClick={choosePath}>
            <Settings2 />
            {t("dash.storageChoosePath")}
          </button>
        )}
      </div>
    </div>
  );
}
