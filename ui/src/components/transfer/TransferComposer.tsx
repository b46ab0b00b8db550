import { File, Folder, FolderOpen, Plus, RefreshCw, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { formatError, isNoDialogError } from "../../app/formatError";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { planTransfer, startTransfer } from "../../ipc/commands/transfers";
import { releaseOnClose } from "./composerRelease";
import { chooseDirectory, chooseSources } from "../../ipc/plugins/dialog";
import { Disclosure } from "../Disclosure";
import { SegmentedControl } from "../SegmentedControl";
import { Spinner } from "../Spinner";
import { AssetPreviewList } from "./AssetPreviewList";
import { PlanGate, requestFolders } from "./planGate";
import { SourcePathsField } from "./SourcePathsField";
import {
  destinationsIncomplete,
  kAssetCategories,
  kVerifyModes,
  requestIdentity,
  requestToSend,
  splitPath,
  translateTransferMessage,
  type TransferPreview,
  type TransferRequestDraft,
  type VerifyMode,
} from "./transferModel";
import "./transfer.css";

const kPlanDelayMs = 180;

export interface TransferComposerProps {
  request: TransferRequestDraft;
  onChange: (patch: Partial<TransferRequestDraft>) => void;
  onStarted?: (taskId: string, startedSources: string[]) => void;
}

// Plans the request shown, a moment after it last changed, and starts exactly the preview the
// user saw: a preview is current only while the request it was made for is still the one shown.
export function TransferComposer({ request, onChange, onStarted }: TransferComposerProps) {
  const { t } = useI18n();
  const forProject = Boolean(request.projectId);
  const identity = requestIdentity(request);
  const incomplete = destinationsIncomplete(request);

  const [preview, setPreview] = useState<{ identity: string; value: TransferPreview } | null>(null);
  const [error, setError] = useState("");
  const [planning, setPlanning] = useState(false);
  const [starting, setStarting] = useState(false);
  const [picking, setPicking] = useState<"files" | "folder" | null>(null);
  const [pickingDestination, setPickingDestination] = useState<number | null>(null);
  // Where the program has no file dialog, the sources are typed instead ("folder": folders only).
  const [typing, setTyping] = useState<"files" | "folder" | null>(null);
  const [refresh, setRefresh] = useState(0);
  const revision = useRef(0);
  const pickRevision = useRef(0);
  const latest = useRef(request);
  latest.current = request;
  const plans = useRef(new PlanGate());
  // Names this form to the program, which keeps only the preview of its latest request: unique
  // among every page's forms, so one page never lets go of another's preview.
  const composerId = useRef(crypto.randomUUID());
  // The form's preview goes as it closes.
  useEffect(() => releaseOnClose(composerId, revision), []);

  useEffect(() => {
    const mine = ++revision.current;
    if (request.sources.length === 0 || incomplete) {
      setPlanning(false);
      setError("");
      return;
    }
    setPlanning(true);
    setError("");
    const timer = window.setTimeout(() => {
      const token = plans.current.begin(requestFolders(request));
      if (token === null) return;
      const settle = () => {
        if (plans.current.settle(token)) setRefresh((n) => n + 1);
      };
      planTransfer(requestToSend(request) as never, { id: composerId.current, revision: mine }).then(
        (answer) => {
          settle();
          if (revision.current !== mine) return;
          setPreview({ identity, value: answer as unknown as TransferPreview });
          setPlanning(false);
        },
        (failure) => {
          settle();
          if (revision.current !== mine) return;
          setError(formatError(failure, t));
          setPreview(null);
          setPlanning(false);
        },
      );
    }, kPlanDelayMs);
    return () => window.clearTimeout(timer);
    // The identity stands for the request; `t` only words an error.
  }, [identity, incomplete, refresh]);

  const current = preview !== null && preview.identity === identity && request.sources.length > 0 ? preview.value : null;
  const busy = starting || picking !== null || pickingDestination !== null;
  const canStart = !busy && !planning && current !== null && current.blockers.length === 0 && request.sources.length > 0;

  async function pickSources(kind: "files" | "folder") {
    if (busy) return;
    const mine = ++pickRevision.current;
    const project = request.projectId;
    setPicking(kind);
    try {
      const paths = await chooseSources(kind === "folder");
      if (pickRevision.current !== mine || latest.current.projectId !== project) return;
      addSources(paths);
    } catch (failure) {
      if (isNoDialogError(failure)) setTyping(kind);
      else setError(formatError(failure, t));
    } finally {
      if (pickRevision.current === mine) setPicking(null);
    }
  }

  function addSources(paths: string[]) {
    const next = [...latest.current.sources];
    for (const path of paths) if (path !== "" && !next.includes(path)) next.push(path);
    onChange({ sources: next });
  }

  async function pickDestination(index: number) {
    if (busy) return;
    const before = latest.current.destinations;
    setPickingDestination(index);
    try {
      const path = await chooseDirectory();
      if (path && latest.current.destinations === before)
        onChange({ destinations: before.map((d, i) => (i === index ? path : d)) });
    } catch (failure) {
      setError(formatError(failure, t));
    } finally {
      setPickingDestination(null);
    }
  }

  async function start() {
    if (!canStart || !current) return;
    const started = current;
    const startedSources = [...request.sources];
    setStarting(true);
    setError("");
    try {
      const taskId = await startTransfer(started.previewId, forProject);
      onStarted?.(taskId, startedSources);
      setRefresh((r) => r + 1);
    } catch (failure) {
      setError(formatError(failure, t));
    } finally {
      // A started or refused preview is never offered again.
      setPreview((p) => (p && p.value.previewId === started.previewId ? null : p));
      setStarting(false);
    }
  }

  const entryFor = (source: string) => current?.entries.find((e) => e.sourcePath === source);
  const sourceList = (
    <ul className="transfer-sources" data-transfer-drop-zone="true">
      {request.sources.map((source) => {
        const { name, parent } = splitPath(source);
        const isDirectory = entryFor(source)?.isDirectory ?? false;
        return (
          <li key={source}>
            {isDirectory ? <Folder size={15} aria-hidden="true" /> : <File size={15} aria-hidden="true" />}
            <span className="transfer-source-text">
              <strong>{name}</strong>
              <small>{parent}</small>
            </span>
            <button
              type="button"
              className="icon-btn"
              aria-label={t("transfer.remove", { name: source })}
              disabled={busy}
              onClick={() => onChange({ sources: latest.current.sources.filter((s) => s !== source) })}
            >
              <X size={14} />
            </button>
          </li>
        );
      })}
    </ul>
  );

  const pickButtons = (
    <div className="transfer-pick-buttons">
      <button type="button" className="btn" disabled={busy} onClick={() => void pickSources("files")}>
        {picking === "files" ? <Spinner size={14} /> : <File size={15} />}
        {t(picking === "files" ? "transfer.selectingFiles" : "transfer.files")}
      </button>
      <button type="button" className="btn" disabled={busy} onClick={() => void pickSources("folder")}>
        {picking === "folder" ? <Spinner size={14} /> : <FolderOpen size={15} />}
        {t(picking === "folder" ? "transfer.selectingFolder" : "transfer.folder")}
      </button>
    </div>
  );

  const typedSources = typing !== null && (
    <SourcePathsField
      folderOnly={typing === "folder"}
      onUse={(paths) => {
        addSources(paths);
        setTyping(null);
      }}
      onCancel={() => setTyping(null)}
    />
  );

  const space = (destination: { freeBytes: number | null; requiredBytes: number }) =>
    destination.freeBytes === null
      ? t("transfer.spaceUnknown", { required: formatBytes(destination.requiredBytes) })
      : t("transfer.space", { free: formatBytes(destination.freeBytes), required: formatBytes(destination.requiredBytes) });

  const summary = (files: number, bytes: number) => t("transfer.summary", { files, bytes: formatBytes(bytes) });

  return (
    <div className="transfer-composer">
      {request.sources.length === 0 ? (
        <div className="transfer-drop" role="group" aria-label={t("transfer.drop")} data-transfer-drop-zone="true">
          <FolderOpen size={28} aria-hidden="true" />
          <strong>{t("transfer.drop")}</strong>
          <p>{t("transfer.dropHint")}</p>
          {pickButtons}
          {typedSources}
        </div>
      ) : (
        <section className="transfer-section">
          <div className="transfer-section-head">
            <h2>
              {t(forProject ? "asset.materials" : "transfer.sources")} <span className="transfer-count">{request.sources.length}</span>
            </h2>
            {pickButtons}
          </div>
          {typedSources}
          {forProject && current && current.entries.length > 0 ? (
            <Disclosure title={t("asset.manageSources")}>{sourceList}</Disclosure>
          ) : (
            sourceList
          )}
        </section>
      )}

      {!forProject && (
        <section className="transfer-section" aria-disabled={pickingDestination !== null}>
          <div className="transfer-section-head">
            <h2>{t("transfer.destinations")}</h2>
            <button
              type="button"
              className="btn"
              disabled={pickingDestination !== null}
              onClick={() => onChange({ destinations: [...request.destinations, ""] })}
            >
              <Plus size={15} />
              {t("transfer.addDestination")}
            </button>
          </div>
          <ol className="transfer-destinations">
            {request.destinations.map((destination, index) => {
              const planned = current?.destinations.find((d) => d.path === destination || d.path === destination.replace(/\/+$/, ""));
              return (
                <li key={index}>
                  <label className="transfer-destination-label" htmlFor={`transfer-destination-${index}`}>
                    {t("transfer.destination", { n: index + 1 })}
                  </label>
                  <div className="transfer-destination-row">
                    <input
                      id={`transfer-destination-${index}`}
                      className="field"
                      value={destination}
                      placeholder={t("transfer.path")}
                      disabled={pickingDestination !== null}
                      onChange={(e) =>
                        onChange({ destinations: request.destinations.map((d, i) => (i === index ? e.target.value : d)) })
                      }
                    />
                    <button type="button" className="btn" disabled={busy} onClick={() => void pickDestination(index)}>
                      {pickingDestination === index ? <Spinner size={14} /> : <FolderOpen size={15} />}
                      {t("transfer.browse")}
                    </button>
                    {request.destinations.length > 1 && (
                      <button
                        type="button"
                        className="icon-btn"
                        aria-label={t("transfer.remove", { name: destination || t("transfer.destination", { n: index + 1 }) })}
                        disabled={pickingDestination !== null}
                        onClick={() => onChange({ destinations: request.destinations.filter((_, i) => i !== index) })}
                      >
                        <X size={14} />
                      </button>
                    )}
                  </div>
                  {planned && <small className="transfer-space">{space(planned)}</small>}
                </li>
              );
            })}
          </ol>
        </section>
      )}

      {current && current.entries.length > 0 && (
        <div className={`transfer-preview${planning ? " is-stale" : ""}`}>
          {forProject ? (
            <AssetPreviewList request={request} preview={current} onChange={onChange} />
          ) : (
            <Disclosure title={t("transfer.details")} trailing={summary(current.filesTotal, current.bytesTotal)}>
              <ul className="transfer-entries">
                {current.entries.map((entry) => (
                  <li key={entry.sourcePath}>
                    {entry.isDirectory ? <Folder size={14} aria-hidden="true" /> : <File size={14} aria-hidden="true" />}
                    <span title={entry.sourcePath}>{entry.destinationRelativePath}</span>
                    <small>{summary(entry.fileCount, entry.size)}</small>
                  </li>
                ))}
              </ul>
            </Disclosure>
          )}
          {forProject &&
            current.destinations.map((d) => (
              <small key={d.path} className="transfer-space">
                {d.label} · {space(d)}
              </small>
            ))}
        </div>
      )}

      {forProject && (
        <Disclosure title={t("asset.options")}>
          <label className="form-check">
            <input
              type="checkbox"
              role="switch"
              checked={request.splitFolders ?? false}
              onChange={(e) => onChange({ splitFolders: e.target.checked, assignments: {} })}
            />
            {t("asset.split")}
          </label>
          <p className="transfer-hint">{t("asset.bundleHint")}</p>
          <Disclosure title={t("asset.mapping")}>
            <p className="transfer-hint">{t("asset.mappingHint")}</p>
            <div className="transfer-mapping">
              {kAssetCategories
                .filter((c) => c !== "pending")
                .map((category) => (
                  <label key={category} className="form-field">
                    <span className="form-label">
                      {t("asset.mapping")} · {t(`asset.${category}`)}
                    </span>
                    <input
                      className="field"
                      placeholder="—"
                      value={request.assetDirectories?.[category] ?? ""}
                      onChange={(e) => {
                        const next = { ...(request.assetDirectories ?? {}) };
                        if (e.target.value === "") delete next[category];
                        else next[category] = e.target.value;
                        onChange({ assetDirectories: next });
                      }}
                    />
                  </label>
                ))}
            </div>
          </Disclosure>
        </Disclosure>
      )}

      <VerifyChoice forProject={forProject} value={request.verify} onChange={(verify) => onChange({ verify })} />

      {request.sources.length > 0 && (
        <footer className="transfer-footer">
          <div className="transfer-status" aria-live="polite">
            {incomplete && <p>{t("transfer.completeDestinations")}</p>}
            {planning && (
              <p>
                <Spinner size={12} /> {t("transfer.planning")}
              </p>
            )}
            {current?.blockers.map((b, i) => (
              <p key={`b${i}`} className="transfer-blocker">
                {translateTransferMessage(t, b)}
              </p>
            ))}
            {current?.warnings.map((w, i) => <p key={`w${i}`}>{translateTransferMessage(t, w)}</p>)}
          </div>
          <div className="transfer-start">
            {current && <span className="transfer-summary">{summary(current.filesTotal, current.bytesTotal)}</span>}
            <button type="button" className="btn btn-primary" disabled={!canStart} onClick={() => void start()}>
              {starting ? <Spinner size={14} /> : null}
              {t(starting ? "transfer.starting" : forProject ? "asset.start" : "transfer.start")}
            </button>
          </div>
        </footer>
      )}
      {error && (
        <div className="transfer-error" role="alert">
          <span>{translateTransferMessage(t, error)}</span>
          <button type="button" className="btn" onClick={() => setRefresh((r) => r + 1)}>
            <RefreshCw size={14} />
            {t("transfer.refresh")}
          </button>
        </div>
      )}
    </div>
  );
}

function VerifyChoice({ forProject, value, onChange }: { forProject: boolean; value: VerifyMode; onChange: (v: VerifyMode) => void }) {
  const { t } = useI18n();
  const options = useMemo(() => kVerifyModes.map((mode) => ({ value: mode, label: t(`transfer.verify.${mode}`) })), [t]);
  const body = (
    <fieldset className="transfer-verify">
      <legend>{t("transfer.verify")}</legend>
      <SegmentedControl options={options} value={value} onChange={onChange} label={t("transfer.verify")} />
      <p className="transfer-hint">{t(`transfer.verify.${value}.detail`)}</p>
    </fieldset>
  );
  if (!forProject) return body;
  return (
    <Disclosure title={t("transfer.verify")} trailing={t(`transfer.verify.${value}`)}>
      {body}
    </Disclosure>
  );
}
