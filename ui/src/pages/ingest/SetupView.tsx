import { FolderOpen, HardDrive } from "lucide-react";
import type { ReactNode, Ref } from "react";
import { useNavigate } from "react-router";
import { FolderPathField } from "../../components/FolderPathField";
import { SegmentedControl } from "../../components/SegmentedControl";
import { SettingRow } from "../../components/SettingRow";
import { SettingSwitch } from "../../components/SettingSwitch";
import { Spinner } from "../../components/Spinner";
import { Tooltip } from "../../components/Tooltip";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import type { CopyPreview, Project, VolumeInfo } from "../../ipc/types";
import { boundaryToClock } from "../../settings/boundary";
import { backupSelectionRequired, type MediaScope, type VerifyMode } from "../../settings/settings";
import { kMediaScopes, kVerifyModes, type DateMode, type IngestOptions } from "./copyRequest";
import { BACKUP_REQUIRED_NOTICE_ID, BackupRequiredNotice, SummaryChip } from "./IngestParts";
import { ProjectPicker } from "./ProjectPicker";
import { SetupNews } from "./SetupNews";
import type { PlanningState } from "./usePlan";
import { slotLabel } from "../../lib/presetNames";

interface Bucket {
  date: string | null;
  fileCount: number;
  totalBytes: number;
}
interface Dest {
  path: string;
  label: string;
  freeBytes: number;
  enough: boolean;
}

const kBrands: Record<string, string> = {
  sony: "Sony",
  canon: "Canon",
  dji: "DJI",
  gopro: "GoPro",
  red: "RED",
  nikon: "Nikon",
  fujifilm: "Fujifilm",
  panasonic: "Panasonic / LUMIX",
  blackmagic: "Blackmagic Design",
  olympus: "OM System / Olympus",
  pentax: "Pentax",
  ricoh: "Ricoh",
  leica: "Leica",
  hasselblad: "Hasselblad",
  phaseone: "Phase One",
  insta360: "Insta360",
  sigma: "Sigma",
};
const kVerifyHints: Record<VerifyMode, string> = {
  none: "ingest.verifyHint.none",
  quick: "ingest.verifyHint.quick",
  full: "ingest.verifyHint.full",
};
const kVerifyLabels: Record<VerifyMode, string> = { none: "set.verifyNone", quick: "set.verifyFast", full: "set.verifyFull" };

export interface SetupViewProps {
  card: VolumeInfo;
  projects: Project[];
  project: Project | null;
  setProjectId: (id: string) => void;
  // Takes the focus when the user set this card up from another card's progress.
  cardHeadingRef: Ref<HTMLHeadingElement>;
  slots: string[];
  slot: string;
  setSlot: (slot: string) => void;
  dateMode: DateMode;
  setDateMode: (mode: DateMode) => void;
  customDates: string[];
  customUndated: boolean;
  toggleBucket: (date: string | null) => void;
  options: IngestOptions;
  setOption: <K extends keyof IngestOptions>(key: K, value: IngestOptions[K]) => void;
  preview: CopyPreview | null;
  ready: boolean;
  planning: PlanningState;
  // Why the plan or the start was refused, in the user's words.
  error: string | null;
  // The notice of this card's last copy, while it waits for the user's confirmation.
  notice: ReactNode;
  cachedScan: boolean;
  queueBusy: number;
  starting: boolean;
  startBlocked: boolean;
  start: () => void;
  typingBackup: boolean;
  pickBackup: () => void;
  useTypedBackup: (path: string | null) => void;
  backupButtonRef: Ref<HTMLButtonElement>;
  startButtonRef: Ref<HTMLButtonElement>;
  spaceWarningRef: Ref<HTMLParagraphElement>;
  firstChipRef: Ref<HTMLSpanElement>;
}

// The card's face: the first two parts of its label, as a camera writes them ("A001_C002…").
function CardDrawing({ label }: { label: string }) {
  const parts = label.split(/[_\- ]/).filter(Boolean).slice(0, 2);
  return (
    <div className="ingest-card-drawing" aria-hidden="true">
      <span className="ingest-card-notch" />
      <span className="ingest-card-face">
        {parts.map((part, i) => (
          <span key={i}>{part}</span>
        ))}
      </span>
    </div>
  );
}

export function SetupView(p: SetupViewProps) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const preview = p.preview;
  const buckets = (preview?.buckets ?? []) as Bucket[];
  const dests = (preview?.dests ?? []) as Dest[];
  const hintKey = (p.ready && preview?.cardHint) || p.card.cardHint || "";
  const brand = kBrands[String(hintKey)] ?? t("ingest.guessUnknown");
  const roll = p.ready && typeof preview?.roll === "string" && preview.roll ? preview.roll : "";
  const shootDay = typeof p.project?.shootDate === "string" && p.project.shootDate ? p.project.shootDate.slice(5) : "—";
  const backupRequired = backupSelectionRequired(p.options.dualBackup, p.options.backupDir);
  const fileCount = Number(preview?.fileCount ?? 0);
  const otherDates = p.ready && preview ? buckets.reduce((sum, b) => sum + b.fileCount, 0) - fileCount : 0;
  const knownFiles = p.ready ? Number(preview?.knownFiles ?? 0) : 0;
  const firstDest = dests[0];
  const workDiskPath = firstDest ? firstDest.path : String(p.project?.rootPath ?? "");
  const workDiskFree = firstDest ? t("ingest.freeOk", { free: formatBytes(firstDest.freeBytes) }) : "";
  const workDiskHint = workDiskFree ? `${workDiskPath} · ${workDiskFree}` : workDiskPath;
  // The backup's free space, like the work disk's, once a plan for the chosen folder is ready.
  const backupDest = p.ready && p.options.dualBackup && p.options.backupDir.trim() ? dests[1] : undefined;
  const used = Math.max(0, p.card.totalBytes - p.card.freeBytes);

  // A plan refused is not one still being made: the chip says so, the reason is told below the start.
  const planRefused = !p.ready && p.planning === "idle" && p.error !== null;
  let firstChip: string;
  if (p.ready && preview)
    firstChip = t("ingest.willCopy", { clips: Number(preview.clipCount ?? 0), files: fileCount, size: formatBytes(Number(preview.totalBytes ?? 0)) });
  else if (!p.project) firstChip = t("ingest.pickProjectFirst");
  else if (planRefused) firstChip = t("ingest.planRefused");
  else if (p.planning === "replanning" || (preview && p.cachedScan)) firstChip = t("ingest.replanning");
  else firstChip = t("ingest.scanning");
  const selectionEmpty = !p.ready || fileCount === 0;

  return (
    <div className="ingest-setup">
      <section className="ingest-panel ingest-panel-card" aria-label={p.card.label}>
        <header className="ingest-card-head">
          <CardDrawing label={p.card.label} />
          <div className="ingest-card-facts">
            <h2 className="ingest-card-label" tabIndex={-1} ref={p.cardHeadingRef}>
              {p.card.label} <span className="ingest-card-size">{formatBytes(p.card.totalBytes)}</span>
            </h2>
            <p className="ingest-card-used">{t("ingest.usedInfo", { used: formatBytes(used), free: formatBytes(p.card.freeBytes) })}</p>
            <p className="ingest-card-chips">
              <span className="ingest-tag">
                {t("ingest.guess")} · {brand}
                <Tooltip content={t("ingest.guessHelp")} ariaLabel={`${t("ingest.guess")} — ${t("common.moreInfo")}`} />
              </span>
              {roll && <span className="ingest-tag is-brand">{t("ingest.rollTag", { roll })}</span>}
            </p>
          </div>
        </header>

        {/* The project's folder comes with the project: its line is held from the start (one line,
            whole in the title), so that nothing below moves when the project is chosen. */}
        <SettingRow
          className="ingest-project-row"
          label={t("ingest.pickProject")}
          hint={p.project ? String(p.project.rootPath ?? "") : "\u00a0"}
          hintTitle={p.project ? String(p.project.rootPath ?? "") : undefined}
        >
          {p.projects.length > 0 ? (
            <ProjectPicker projects={p.projects} value={p.project?.id ?? ""} onChange={p.setProjectId} label={t("ingest.pickProject")} />
          ) : (
            <button type="button" className="btn btn-small" onClick={() => navigate("/projects")}>
              {t("ingest.noProject")}
            </button>
          )}
        </SettingRow>

        <SettingRow label={t("ingest.dateFilter")} hint={t("ingest.dateFilterHint", { time: boundaryToClock(p.options.shootDayBoundaryMinutes) })}>
          <SegmentedControl<DateMode>
            label={t("ingest.dateFilter")}
            value={p.dateMode}
            onChange={p.setDateMode}
            options={[
              // The project's day comes with the project: its place is held from the start.
              { value: "projectDay", label: t("ingest.dateProjectDay", { date: shootDay }), reserve: t("ingest.dateProjectDay", { date: "00-00" }) },
              { value: "all", label: t("ingest.dateAll") },
              { value: "custom", label: t("ingest.dateCustom") },
            ]}
          />
        </SettingRow>
        {p.dateMode === "custom" && (
          <div className="ingest-buckets" role="group" aria-label={t("ingest.dateCustom")}>
            {buckets.map((b) => {
              const on = b.date === null ? p.customUndated : p.customDates.includes(b.date);
              return (
                <button key={b.date ?? ""} type="button" className={`ingest-bucket${on ? " is-on" : ""}`} aria-pressed={on} onClick={() => p.toggleBucket(b.date)}>
                  <span className="ingest-bucket-date">{b.date ?? t("ingest.undated")}</span>
                  <span className="ingest-bucket-stats">{t("ingest.cardBucketStats", { files: b.fileCount, size: formatBytes(b.totalBytes) })}</span>
                </button>
              );
            })}
            {buckets.length === 0 && (
              // A date's place, held until the plan brings the card's dates: a row of them then
              // moves nothing below.
              <span className="ingest-bucket is-placeholder">
                <span className="ingest-bucket-date">
                  {p.planning !== "idle" && <Spinner size={12} />}
                  {p.planning !== "idle" ? t("ingest.scanning") : "—"}
                </span>
                <span className="ingest-bucket-stats">{"\u00a0"}</span>
              </span>
            )}
          </div>
        )}

        <SettingRow
          label={t("ingest.mediaScope")}
          hint={t("ingest.mediaScopeHint")}
          tip={t(p.options.mediaScope === "all" ? "ingest.mediaScopeTipAll" : "ingest.mediaScopeTipFiltered")}
        >
          <SegmentedControl<MediaScope>
            label={t("ingest.mediaScope")}
            value={p.options.mediaScope}
            onChange={(scope) => p.setOption("mediaScope", scope)}
            options={kMediaScopes.map((scope) => ({ value: scope, label: t(`scope.${scope}`) }))}
          />
        </SettingRow>
        <div className="ingest-chips" aria-live="polite" aria-busy={p.planning !== "idle"} data-testid="copy-selection">
          <SummaryChip tone={p.ready ? undefined : "muted"} focusRef={selectionEmpty ? p.firstChipRef : undefined}>
            {!p.ready && p.project && !planRefused && <Spinner size={12} />}
            {firstChip}
          </SummaryChip>
          {otherDates > 0 && <SummaryChip tone="info">{t("ingest.otherDatesLeft", { n: otherDates })}</SummaryChip>}
        </div>

        {/* The slots come with the project's preset: laid out from the row's start, below its text,
            so that those already shown stay where they are when more come. */}
        <SettingRow className="ingest-slot-row" label={t("ingest.slot")} hint={t("ingest.slotHint")}>
          <SegmentedControl<string> label={t("ingest.slot")} value={p.slot} onChange={p.setSlot} options={p.slots.map((s) => ({ value: s, label: slotLabel(s, t) }))} />
        </SettingRow>
      </section>

      <section className="ingest-panel ingest-panel-options" aria-label={t("ingest.workDisk")}>
        <SettingRow
          className="ingest-work-disk-row"
          label={t("ingest.workDisk")}
          hint={
            <span className="ingest-work-disk-hint">
              <span className="ingest-work-disk-path">{workDiskPath}</span>{" "}
              {workDiskFree && <span className="ingest-free">{workDiskFree}</span>}
            </span>
          }
          hintTitle={workDiskHint || undefined}
        >
          <span className="ingest-disk" title={firstDest?.label}>
            <HardDrive size={15} aria-hidden="true" />
            <span className="ingest-disk-name">{firstDest?.label ?? "—"}</span>
          </span>
        </SettingRow>
        <SettingRow label={t("ingest.dualBackup")} hint={t("ingest.dualHint")}>
          <SettingSwitch on={p.options.dualBackup} onChange={(on) => p.setOption("dualBackup", on)} label={t("ingest.dualBackup")} />
        </SettingRow>
        {p.options.dualBackup && (
          <>
            <SettingRow
              label={t("ingest.backupDisk")}
              hint={
                <span className="ingest-backup-hint">
                  <span className={p.options.backupDir ? "ingest-path" : "ingest-path is-empty"}>{p.options.backupDir || t("ingest.backupNotSet")}</span>
                  {p.options.backupDir && <span className="ingest-free">{backupDest && t("ingest.freeOk", { free: formatBytes(backupDest.freeBytes) })}</span>}
                </span>
              }
            >
              <button
                ref={p.backupButtonRef}
                type="button"
                className="btn btn-small"
                aria-describedby={backupRequired ? BACKUP_REQUIRED_NOTICE_ID : undefined}
                aria-expanded={p.typingBackup || undefined}
                onClick={p.pickBackup}
              >
                <FolderOpen />
                {t("ingest.backupPick")}
              </button>
            </SettingRow>
            {p.typingBackup && (
              <FolderPathField name={t("ingest.backupDisk")} initial={p.options.backupDir} onUse={p.useTypedBackup} onCancel={() => p.useTypedBackup(null)} />
            )}
            {backupRequired && <BackupRequiredNotice />}
          </>
        )}
        <SettingRow
          label={t("ingest.verify")}
          hint={t(kVerifyHints[p.options.verify])}
          tip={[t("ingest.verifyTipNone"), t("ingest.verifyTipFast"), t("ingest.verifyTipFull"), t("ingest.verifyTipSafety")]}
        >
          <SegmentedControl<VerifyMode>
            label={t("ingest.verify")}
            value={p.options.verify}
            onChange={(mode) => p.setOption("verify", mode)}
            options={kVerifyModes.map((mode) => ({ value: mode, label: t(kVerifyLabels[mode]) }))}
          />
        </SettingRow>
        <SettingRow label={t("ingest.autoEject")} hint={t("ingest.autoEjectHint")}>
          <SettingSwitch on={p.options.autoEject} onChange={(on) => p.setOption("autoEject", on)} label={t("ingest.autoEject")} />
        </SettingRow>
        <button
          ref={p.startButtonRef}
          type="button"
          // A missing backup folder leaves the button pressable (dimmed): it leads to the chooser.
          className={`btn btn-primary ingest-start${p.startBlocked ? " is-blocked" : ""}`}
          disabled={p.startBlocked && !(backupRequired && !p.starting)}
          aria-describedby={backupRequired ? BACKUP_REQUIRED_NOTICE_ID : undefined}
          onClick={p.start}
        >
          {p.starting ? (
            <>
              <Spinner size={14} />
              {t("ingest.confirmingCard")}
            </>
          ) : !p.ready || !preview ? (
            // No figure before the plan for this choice has come: one from an earlier plan, or none,
            // is not what this start would copy.
            t("ingest.startCopyUnplanned")
          ) : fileCount === 0 ? (
            t("ingest.nothingToCopy")
          ) : (
            t("ingest.startCopy", { size: formatBytes(Number(preview.totalBytes ?? 0)), n: p.options.dualBackup ? 2 : 1 })
          )}
        </button>
        <SetupNews
          error={p.error}
          notice={p.notice}
          shortDests={p.ready ? dests.filter((d) => !d.enough) : []}
          needBytes={Number(preview?.totalBytes ?? 0)}
          knownFiles={knownFiles}
          warnings={p.ready ? ((preview?.warnings ?? []) as string[]) : []}
          queueBusy={p.queueBusy}
          spaceWarningRef={p.spaceWarningRef}
        />
      </section>
    </div>
  );
}
