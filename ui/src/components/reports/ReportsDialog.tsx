import { Download, FileText, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { formatError, isNoDialogError } from "../../app/formatError";
import { activationCursor } from "../../ipc/activation";
import { acknowledgeNotificationActivations } from "../../ipc/commands/notifications";
import { listProjects } from "../../ipc/commands/projects";
import {
  exportTaskReport,
  listTaskReportKeys,
  listTaskReportPage,
  type ReportFilter,
  type ReportPage,
} from "../../ipc/commands/reports";
import { isDesktopShell } from "../../ipc/core";
import { chooseSavePath, saveFolder } from "../../ipc/plugins/dialog";
import { revealInFileManager } from "../../ipc/plugins/opener";
import { acknowledgeLoop, loadLoop } from "../../ipc/retryLoops";
import type { TaskReport } from "../../ipc/types";
import { formatBytes } from "../../i18n/format";
import { loadSettings } from "../../settings/settings";
import { localeOf } from "../../i18n/languages";
import { useI18n } from "../../i18n/langStore";
import { unreadableReason } from "../../lib/unreadableRecord";
import { Disclosure } from "../Disclosure";
import { closeOnEscape } from "../FolderPathField";
import { PageDialog } from "../PageDialog";
import {
  allReportKeys,
  appendPage,
  buildFilter,
  defaultFileName,
  typedExportPath,
  endedKeys,
  isEnded,
  kEndedStates,
  kNoChoices,
  kReportPageSize,
  kTaskTypes,
  kUnreadableState,
  limitToShow,
  reportName,
  reportTime,
  scopeTypes,
  sourceText,
  type ReportFilterChoices,
  type ReportScope,
} from "./reportsModel";
import "./reports.css";

export interface ReportsDialogProps {
  projectId?: string;
  scope?: ReportScope;
  initialKey?: string;
  // The click on a system notification that opened the dialog, acknowledged once its record
  // is listed and selected.
  activationId?: string;
  onClose: () => void;
}

type Format = "pdf" | "html";

function DateChoice({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  const { t, lang } = useI18n();
  const input = useRef<HTMLInputElement>(null);
  const shown = value
    ? new Intl.DateTimeFormat(localeOf(lang), { year: "2-digit", month: "2-digit", day: "2-digit" }).format(
        new Date(`${value}T00:00:00`),
      )
    : t("report.allDates");
  const open = () => {
    try {
      input.current?.showPicker();
    } catch {
      input.current?.focus();
    }
  };
  return (
    <label className="reports-filter">
      <span>{label}</span>
      <span className="reports-date">
        <button type="button" className="field reports-date-face" onClick={open} aria-label={`${label}: ${shown}`}>
          {shown}
        </button>
        <input
          ref={input}
          type="date"
          tabIndex={-1}
          aria-hidden="true"
          className="reports-date-input"
          value={value}
          onChange={(event) => onChange(event.target.value)}
        />
      </span>
    </label>
  );
}

function ReportsDialogBody({ projectId, scope = "all", initialKey, activationId, onClose }: ReportsDialogProps) {
  const { t, lang } = useI18n();
  const closeRef = useRef<HTMLButtonElement>(null);
  const [projects, setProjects] = useState<{ id: string; name: string }[]>([]);
  const [choices, setChoices] = useState<ReportFilterChoices>(kNoChoices);
  const [records, setRecords] = useState<TaskReport[]>([]);
  const [total, setTotal] = useState(0);
  const [loadingMore, setLoadingMore] = useState(false);
  const [selectingAll, setSelectingAll] = useState(false);
  // Keys, not rows: a selection spans pages, including pages not loaded yet.
  const [selected, setSelected] = useState<string[]>([]);
  const selectedRef = useRef<string[]>([]);
  selectedRef.current = selected;
  const [format, setFormat] = useState<Format>("pdf");
  const [title, setTitle] = useState("");
  const [operator, setOperator] = useState("");
  const [note, setNote] = useState("");
  const [showPaths, setShowPaths] = useState(false);
  const [loading, setLoading] = useState(true);
  const [exporting, setExporting] = useState(false);
  const [error, setError] = useState("");
  const [savedPath, setSavedPath] = useState("");
  // Where the program has no save dialog, the file is typed: the records waiting and the path.
  const [typedExport, setTypedExport] = useState<{ keys: string[]; path: string } | null>(null);
  const [refreshes, setRefreshes] = useState(0);
  const initialApplied = useRef(false);
  const rowRefs = useRef(new Map<string, HTMLLIElement>());
  const cursorId = initialKey ? activationId ?? "" : "";
  const fromNotification = isDesktopShell() && !!initialKey && !!cursorId;

  useEffect(() => {
    if (projectId) return;
    let alive = true;
    listProjects().then(
      (list) => alive && setProjects(list.map((p) => ({ id: String(p.id), name: String(p.name) }))),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [projectId]);

  const filter = useMemo<ReportFilter>(() => buildFilter(scope, projectId, choices), [scope, projectId, choices]);
  const taskTypes = useMemo(() => scopeTypes(scope), [scope]);
  const readKeys = useCallback(
    () => allReportKeys((page) => listTaskReportKeys(filter, page), taskTypes),
    [filter, taskTypes],
  );

  // Bumped by every new listing, so a page or a "select all" asked for under an earlier filter
  // is dropped when it answers late.
  const listing = useRef(0);

  useEffect(() => {
    listing.current += 1;
    const typed = taskTypes ? { taskTypes } : {};
    // The first page; a record to open that lies further down is found by its key and the load
    // takes every page up to it. A selection reaching past the page is checked against every key,
    // so only reports that still match stay chosen.
    const load = async () => {
      let page: ReportPage = await listTaskReportPage(filter, { offset: 0, limit: kReportPageSize, ...typed });
      const listed = new Set(page.reports.map((r) => String(r.key)));
      const wanted = initialKey && !initialApplied.current && !listed.has(initialKey) ? initialKey : "";
      const unseen = selectedRef.current.some((key) => !listed.has(key));
      if (!wanted && !unseen) return { page, matching: null };
      const keys = await readKeys();
      const index = wanted ? keys.findIndex((k) => k.key === wanted) : -1;
      if (index >= page.reports.length)
        page = await listTaskReportPage(filter, { offset: 0, limit: limitToShow(index), ...typed });
      return { page, matching: new Set(keys.map((k) => k.key)) };
    };
    const loop = loadLoop<Awaited<ReturnType<typeof load>>>({
      load,
      loading: () => {
        setLoading(true);
        setError("");
      },
      loaded: ({ page, matching }) => {
        setRecords(page.reports);
        setTotal(page.total);
        const keys = new Set(page.reports.map((r) => String(r.key)));
        if (initialKey && !initialApplied.current && keys.has(initialKey)) {
          initialApplied.current = true;
          setSelected([initialKey]);
        } else {
          setSelected((current) => current.filter((key) => keys.has(key) || !!matching?.has(key)));
        }
        setLoading(false);
      },
      failed: (failure) => {
        setError(formatError(failure, t));
        setLoading(false);
      },
      retryOnError: fromNotification,
    });
    const onFocus = () => loop.retry();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      loop.dispose();
    };
    // `t` changes with the language only; a reload is not needed for it.
  }, [filter, taskTypes, readKeys, refreshes, initialKey, cursorId, fromNotification]);

  const loadMore = async () => {
    const asked = listing.current;
    setLoadingMore(true);
    setError("");
    try {
      const page = await listTaskReportPage(filter, {
        offset: records.length,
        limit: kReportPageSize,
        ...(taskTypes ? { taskTypes } : {}),
      });
      if (asked !== listing.current) return;
      setRecords((shown) => appendPage(shown, page.reports));
      setTotal(page.total);
    } catch (failure) {
      setError(formatError(failure, t));
    } finally {
      setLoadingMore(false);
    }
  };

  // Every ended report that matches, on every page, loaded or not.
  const selectAll = async () => {
    const asked = listing.current;
    setSelectingAll(true);
    setError("");
    try {
      const keys = endedKeys(await readKeys());
      if (asked === listing.current) setSelected(keys);
    } catch (failure) {
      setError(formatError(failure, t));
    } finally {
      setSelectingAll(false);
    }
  };

  useEffect(() => {
    if (!initialKey || loading) return;
    rowRefs.current.get(initialKey)?.scrollIntoView({ block: "nearest" });
  }, [initialKey, loading, records]);

  const cursor = activationCursor(cursorId, initialKey, loading, records, selected);
  useEffect(() => {
    if (cursor === null || !isDesktopShell()) return;
    const loop = acknowledgeLoop({
      acknowledge: () => acknowledgeNotificationActivations(cursor),
      onError: (failure) => console.warn("无法确认通知点击", failure),
    });
    loop.retry();
    const onFocus = () => loop.retry();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      loop.dispose();
    };
  }, [cursor]);

  const choose = (change: Partial<ReportFilterChoices>) => {
    setChoices((current) => ({ ...current, ...change }));
    setSelected([]);
  };
  const toggle = (key: string) =>
    setSelected((current) => (current.includes(key) ? current.filter((k) => k !== key) : [...current, key]));

  // The program checks the file (absolute, named for its format, nothing overwritten) and answers
  // where it saved it.
  const saveTo = async (keys: string[], destination: string) => {
    const trimmed = (text: string) => (text.trim() === "" ? null : text.trim());
    const saved = await exportTaskReport(keys, format, destination, {
      title: trimmed(title),
      operator: trimmed(operator),
      note: trimmed(note),
      showPaths,
      locale: lang,
    });
    setSavedPath(saved);
  };

  const saveTyped = async (path: string) => {
    if (!typedExport) return;
    setExporting(true);
    setError("");
    try {
      await saveTo(typedExport.keys, path.trim());
      setTypedExport(null);
    } catch (failure) {
      setError(formatError(failure, t));
    } finally {
      setExporting(false);
    }
  };

  const exportKeys = useCallback(
    async (keys: string[]) => {
      if (keys.length === 0) {
        setError(t("report.noneSelected"));
        return;
      }
      if (!isDesktopShell()) {
        setError(t("report.nativeOnly"));
        return;
      }
      setExporting(true);
      setError("");
      setSavedPath("");
      setTypedExport(null);
      try {
        const label = format === "pdf" ? "PDF" : "HTML";
        const suggested = defaultFileName(title, format);
        let destination: string | null;
        try {
          destination = await chooseSavePath({ defaultPath: suggested, filters: [{ name: label, extensions: [format] }] });
        } catch (failure) {
          if (!isNoDialogError(failure)) throw failure;
          // "Save Report" takes only a full path: the typed path starts in the work disk's folder,
          // else (a newcomer, no work disk set) where the program saves without a dialog.
          const [workDir, programFolder] = await Promise.all([
            loadSettings().then(
              (settings) => settings.workDir,
              () => "",
            ),
            saveFolder().catch(() => ""),
          ]);
          setTypedExport({ keys, path: typedExportPath(suggested, [workDir, programFolder]) });
          return;
        }
        if (destination) await saveTo(keys, destination);
      } catch (failure) {
        setError(formatError(failure, t));
      } finally {
        setExporting(false);
      }
    },
    [format, title, operator, note, showPaths, lang, t],
  );

  const titleKey = scope === "transfers" ? "report.transferTitle" : scope === "cardCopy" ? "report.cardCopyTitle" : "report.title";
  const subtitleKey =
    scope === "transfers" ? "report.transferSubtitle" : scope === "cardCopy" ? "report.cardCopySubtitle" : "report.subtitle";
  const typeText = (type: unknown) =>
    (kTaskTypes as readonly string[]).includes(String(type)) ? t(`report.${String(type)}`) : t("report.unknown");
  // A stored record the program could not read is listed under its id with why; it says so
  // rather than passing for a task whose result was not recorded.
  const stateText = (state: unknown) =>
    (kEndedStates as readonly string[]).includes(String(state))
      ? t(`report.${String(state)}`)
      : state === kUnreadableState
        ? t("report.unreadable")
        : t("report.unknown");
  const timeText = (report: TaskReport) => {
    const text = reportTime(report);
    const date = text ? new Date(text) : null;
    return date && !Number.isNaN(date.getTime())
      ? new Intl.DateTimeFormat(localeOf(lang), { dateStyle: "medium", timeStyle: "short" }).format(date)
      : t("report.unknown");
  };

  return (
    <PageDialog open onClose={onClose} busy={exporting} labelledBy="reports-title" initialFocus={closeRef} className="reports-dialog">
      <header className="reports-head">
        <span className="reports-icon" aria-hidden="true">
          <FileText size={18} />
        </span>
        <h2 id="reports-title" className="reports-title">
          {t(titleKey)}
        </h2>
        <button type="button" className="btn btn-small" disabled={loading} onClick={() => setRefreshes((n) => n + 1)}>
          <RefreshCw size={14} className={loading ? "is-spinning" : undefined} />
          {t("report.refresh")}
        </button>
        <button ref={closeRef} type="button" className="icon-btn reports-close" aria-label={t("common.close")} onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      <p className="reports-sub">{t(subtitleKey)}</p>

      <div className="reports-filters">
        {!projectId && (
          <label className="reports-filter">
            <span>{t("report.project")}</span>
            <select className="field" value={choices.projectId} onChange={(e) => choose({ projectId: e.target.value })}>
              <option value="">{t("report.allProjects")}</option>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          </label>
        )}
        {scope === "all" && (
          <label className="reports-filter">
            <span>{t("report.type")}</span>
            <select className="field" value={choices.taskType} onChange={(e) => choose({ taskType: e.target.value })}>
              <option value="">{t("report.allTypes")}</option>
              {kTaskTypes.map((type) => (
                <option key={type} value={type}>
                  {t(`report.${type}`)}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="reports-filter">
          <span>{t("report.result")}</span>
          <select className="field" value={choices.state} onChange={(e) => choose({ state: e.target.value })}>
            <option value="">{t("report.allResults")}</option>
            {kEndedStates.map((state) => (
              <option key={state} value={state}>
                {t(`report.${state}`)}
              </option>
            ))}
          </select>
        </label>
        <DateChoice label={t("report.from")} value={choices.fromDate} onChange={(fromDate) => choose({ fromDate })} />
        <DateChoice label={t("report.until")} value={choices.untilDate} onChange={(untilDate) => choose({ untilDate })} />
      </div>

      <div className="reports-bar">
        <button
          type="button"
          className="btn btn-small btn-ghost"
          disabled={loading || selectingAll}
          onClick={() => void selectAll()}
        >
          {t("report.selectAll")}
        </button>
        <button type="button" className="btn btn-small btn-ghost" disabled={selected.length === 0} onClick={() => setSelected([])}>
          {t("report.clearSelection")}
        </button>
        <span className="reports-count">{t("report.matchCount", { n: total })}</span>
      </div>

      <div className="reports-list-frame">
        {loading && records.length === 0 ? (
          <p className="reports-empty">{t("report.refresh")}…</p>
        ) : records.length === 0 ? (
          <p className="reports-empty">{t("report.empty")}</p>
        ) : (
          <ul className="reports-list">
            {records.map((report) => {
              const key = String(report.key);
              const name = reportName(report, t);
              const source = sourceText(report, t);
              const ended = isEnded(report);
              const files = typeof report.sourceFiles === "number" ? t("report.files", { n: report.sourceFiles }) : t("report.unknown");
              const bytes = typeof report.sourceBytes === "number" ? formatBytes(report.sourceBytes) : t("report.unknown");
              return (
                <li
                  key={key}
                  ref={(element) => {
                    if (element) rowRefs.current.set(key, element);
                    else rowRefs.current.delete(key);
                  }}
                  className={`reports-row${key === initialKey ? " is-highlighted" : ""}${selected.includes(key) ? " is-selected" : ""}`}
                >
                  <input
                    type="checkbox"
                    checked={selected.includes(key)}
                    disabled={loading || !ended}
                    aria-label={`${t("report.select")} ${name} ${String(report.attemptId ?? "")}`}
                    onChange={() => toggle(key)}
                  />
                  <div className="reports-row-main">
                    <div className="reports-row-line">
                      <span className="reports-row-name" title={String(report.attemptId ?? "")}>
                        {name}
                      </span>
                      {source !== null && source !== name && <span className="reports-row-source">{source}</span>}
                      {scope === "all" && <span className="reports-tag">{typeText(report.taskType)}</span>}
                      <span className={`reports-state state-${ended ? String(report.state) : "unknown"}`}>{stateText(report.state)}</span>
                    </div>
                    <div className="reports-row-meta">
                      {report.state === kUnreadableState
                        ? [String(report.attemptId ?? ""), ...(Array.isArray(report.warnings) ? report.warnings : []).map((w) => unreadableReason(t, w))]
                            .filter((text) => text !== "")
                            .join(" · ")
                        : `${timeText(report)} · ${files} · ${bytes}`}
                    </div>
                  </div>
                  {ended && (
                    <button
                      type="button"
                      className="icon-btn"
                      disabled={exporting || loading}
                      aria-label={`${t("report.single")} ${name}`}
                      onClick={() => void exportKeys([key])}
                    >
                      <Download size={15} />
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        {!loading && records.length < total && (
          <button type="button" className="btn btn-small btn-ghost reports-more" disabled={loadingMore} onClick={() => void loadMore()}>
            {t("report.more")}
          </button>
        )}
      </div>

      <Disclosure title={t("report.details")} className="reports-details">
        <div className="reports-detail-fields">
          <label className="reports-filter">
            <span>{t("report.name")}</span>
            <input className="field" maxLength={160} value={title} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <label className="reports-filter">
            <span>{t("report.operator")}</span>
            <input className="field" maxLength={160} value={operator} onChange={(e) => setOperator(e.target.value)} />
          </label>
          <label className="reports-filter reports-note">
            <span>{t("report.note")}</span>
            <textarea className="field" maxLength={2000} rows={2} value={note} onChange={(e) => setNote(e.target.value)} />
          </label>
          <label className="reports-check">
            <input type="checkbox" checked={showPaths} onChange={(e) => setShowPaths(e.target.checked)} />
            {t("report.showPaths")}
          </label>
        </div>
      </Disclosure>

      {error && (
        <p className="dialog-error reports-error" role="alert">
          {error}
        </p>
      )}
      {typedExport && (
        <ReportPathField
          initial={typedExport.path}
          busy={exporting}
          onSave={(path) => void saveTyped(path)}
          onCancel={() => setTypedExport(null)}
        />
      )}
      {savedPath && (
        <p className="reports-saved">
          {t("report.saved")}{" "}
          <button type="button" className="reports-saved-path" onClick={() => void revealInFileManager(savedPath).catch(() => undefined)}>
            {savedPath}
          </button>
        </p>
      )}

      <footer className="reports-foot">
        <label className="reports-format">
          <span>{t("report.format")}</span>
          <select className="field" value={format} onChange={(e) => setFormat(e.target.value as Format)}>
            <option value="pdf">PDF</option>
            <option value="html">HTML</option>
          </select>
        </label>
        <button
          type="button"
          className="btn btn-primary"
          disabled={exporting || loading || selected.length === 0}
          onClick={() => void exportKeys(selected)}
        >
          {selected.length === 0 ? t("report.selectedNone") : t("report.selected", { n: selected.length })}
        </button>
      </footer>
    </PageDialog>
  );
}

// The typed stand-in for the save dialog: the suggested name is there, the caret before it so the
// folder is typed first. Escape closes the field and leaves the dialog open.
function ReportPathField({
  initial,
  busy,
  onSave,
  onCancel,
}: {
  initial: string;
  busy: boolean;
  onSave: (path: string) => void;
  onCancel: () => void;
}) {
  const { t } = useI18n();
  const [text, setText] = useState(initial);
  const inputRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.setSelectionRange(0, 0);
  }, []);
  return (
    <form
      className="folder-path-field reports-path-field"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        if (!busy && text.trim() !== "") onSave(text);
      }}
      onKeyDown={(event) => closeOnEscape(event, onCancel)}
    >
      <p className="folder-path-note">{t("report.typeNote")}</p>
      <div className="folder-path-row">
        <input
          ref={inputRef}
          className="field folder-path-input"
          value={text}
          onChange={(event) => setText(event.target.value)}
          aria-label={t("report.pathLabel")}
          spellCheck={false}
          autoCapitalize="off"
          autoComplete="off"
        />
        <button type="submit" className="btn btn-primary btn-small" disabled={busy || text.trim() === ""}>
          <Download size={14} />
          {t("report.saveHere")}
        </button>
        <button type="button" className="btn btn-small" onClick={onCancel}>
          {t("folder.cancel")}
        </button>
      </div>
    </form>
  );
}

// The content is built anew for another project, record or click, so no state of one opening
// leaks into the next.
export default function ReportsDialog(props: ReportsDialogProps) {
  return <ReportsDialogBody key={`${props.projectId ?? ""}|${props.initialKey ?? ""}|${props.activationId ?? ""}`} {...props} />;
}
