import { FileText, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatError } from "../../app/formatError";
import { useI18n } from "../../i18n/langStore";
import { forgetCopyReport, readCopyReportText, requestCopyReport } from "./copyReportText";
import { PageDialog } from "../PageDialog";
import { Spinner } from "../Spinner";
import "./reports.css";

type Loaded = { kind: "loading" } | { kind: "ready"; html: string } | { kind: "failed"; failure: unknown };

// A card copy's HTML report shown in the window, for a desktop where no file manager can open
// it. The program reads only the report it recorded for that copy. The page is shown in a frame
// that may run nothing and reach nothing: a report on a shared disk can have been changed by
// anyone who writes there.
export function CopyReportViewer({ taskId, onClose }: { taskId: string; onClose: () => void }) {
  const { t } = useI18n();
  const closeRef = useRef<HTMLButtonElement>(null);
  // A text read before the viewer opened is shown in its first frame.
  const [loaded, setLoaded] = useState<Loaded>(() => {
    const html = readCopyReportText(taskId);
    return html === undefined ? { kind: "loading" } : { kind: "ready", html };
  });

  useEffect(() => {
    let live = true;
    const html = readCopyReportText(taskId);
    if (html === undefined) {
      setLoaded({ kind: "loading" });
      requestCopyReport(taskId).then(
        (text) => live && setLoaded({ kind: "ready", html: text }),
        (failure) => live && setLoaded({ kind: "failed", failure }),
      );
    } else {
      setLoaded({ kind: "ready", html });
    }
    return () => {
      live = false;
      forgetCopyReport(taskId);
    };
  }, [taskId]);

  return (
    <PageDialog open onClose={onClose} labelledBy="copy-report-title" initialFocus={closeRef} className="reports-dialog copy-report-viewer">
      <header className="reports-head">
        <span className="reports-icon" aria-hidden="true">
          <FileText size={18} />
        </span>
        <h2 id="copy-report-title" className="reports-title">
          {t("report.cardCopyTitle")}
        </h2>
        <button ref={closeRef} type="button" className="icon-btn reports-close" aria-label={t("common.close")} onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      {loaded.kind === "loading" && (
        <p className="reports-sub">
          <Spinner size={14} />
        </p>
      )}
      {loaded.kind === "failed" && (
        <p className="reports-sub is-error" role="alert">
          {formatError(loaded.failure, t)}
        </p>
      )}
      {loaded.kind === "ready" && (
        <iframe className="copy-report-frame" title={t("report.cardCopyTitle")} sandbox="" srcDoc={loaded.html} />
      )}
    </PageDialog>
  );
}
