import { Cloud, Server } from "lucide-react";
import { useEffect } from "react";
import { ArchiveTargetStatusIcon } from "../components/ArchiveTargetStatusIcon";
import { Tooltip } from "../components/Tooltip";
import { useI18n } from "../i18n/langStore";
import { archiveTargetProbes, targetStatus, type TargetStatus } from "../ipc/stores/probeStore";
import { useStore } from "../lib/store";
import { kWindowEvents } from "../settings/keys";
import { archiveTargetTextKeys } from "./archiveTargetText";

const kRefreshEveryMs = 15000;

// Keeps the archive folders' state current: once when the sidebar appears (a fresh cached answer
// may serve), and forcibly whenever the user comes back to the window or changes the settings.
function useArchiveTargetRefresh() {
  useEffect(() => {
    const { refreshConfigured } = archiveTargetProbes;
    void refreshConfigured(false);
    const force = () => void refreshConfigured(true);
    const onVisibility = () => {
      if (document.visibilityState === "visible") force();
    };
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") force();
    }, kRefreshEveryMs);
    window.addEventListener("focus", force);
    window.addEventListener(kWindowEvents.settingsChanged, force);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", force);
      window.removeEventListener(kWindowEvents.settingsChanged, force);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
}

function ArchiveTargetRow({
  label,
  path,
  status,
  probing,
  localOnlyNote,
}: {
  label: string;
  path: string;
  status: TargetStatus | { state: string; refreshing: boolean };
  probing: boolean;
  localOnlyNote: boolean;
}) {
  const { t } = useI18n();
  const keys = archiveTargetTextKeys(probing ? "checking" : status.state);
  const statusText = t(keys.status);
  const lines = [path !== "" ? path : statusText, t(keys.reason)];
  if (localOnlyNote && path !== "") lines.push(t("archiveTarget.baiduLocalOnly"));
  const unique = [...new Set(lines)];

  return (
    <div className="target-row">
      <span className="target-kind" aria-hidden="true">
        {localOnlyNote ? <Cloud size={15} strokeWidth={1.9} /> : <Server size={15} strokeWidth={1.9} />}
      </span>
      <span className="target-label">{label}</span>
      <Tooltip content={unique} width={path !== "" ? 280 : 140} preferredPlacement="right">
        <button
          type="button"
          className={`target-status state-${status.state}`}
          aria-label={t("archiveTarget.statusLabel", { target: label, status: statusText })}
        >
          <ArchiveTargetStatusIcon status={status} />
        </button>
      </Tooltip>
    </div>
  );
}

export function ArchiveTargetRows() {
  const { t } = useI18n();
  const probe = useStore(archiveTargetProbes.store);
  useArchiveTargetRefresh();

  const rows = [
    { label: "NAS", path: probe.configured.nas, localOnlyNote: false },
    { label: t("sidebar.baidu"), path: probe.configured.baidu, localOnlyNote: true },
  ];

  return (
    <div className="target-rows">
      {rows.map((row) => {
        const status = probe.configuredLoadFailed
          ? { state: "settingsUnavailable", refreshing: false }
          : !probe.configuredLoaded
            ? { state: "checking", refreshing: false }
            : targetStatus(row.path, probe.probes, probe.checking);
        return (
          <ArchiveTargetRow
            key={row.label}
            label={row.label}
            path={row.path}
            status={status}
            probing={row.path !== "" && Boolean(probe.checking[row.path])}
            localOnlyNote={row.localOnlyNote}
          />
        );
      })}
    </div>
  );
}
