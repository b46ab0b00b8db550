import { FileText } from "lucide-react";
import { lazy, Suspense } from "react";
import { useSearchParams } from "react-router";
import { useI18n } from "../../i18n/langStore";
import type { ReportScope } from "./reportsModel";

const ReportsDialog = lazy(() => import("./ReportsDialog"));

// The button that opens a page's reports dialog (on the card-copy page it names the card-copy
// reports, the only ones that dialog lists), and the dialog itself, which also opens at once
// when the route names a report (a click on a system notification leads here). The route keeps
// the open state, so closing removes both route parameters.
export function ReportsLauncher({ scope, projectId }: { scope: ReportScope; projectId?: string }) {
  const { t } = useI18n();
  const [params, setParams] = useSearchParams();
  const key = params.get("report");
  const open = params.has("report");
  const setOpen = (next: boolean) =>
    setParams(
      (current) => {
        const updated = new URLSearchParams(current);
        if (next) updated.set("report", "");
        else {
          updated.delete("report");
          updated.delete("notificationActivation");
        }
        return updated;
      },
      { replace: !next },
    );
  return (
    <>
      <button type="button" className="btn" onClick={() => setOpen(true)}>
        <FileText size={15} />
        {t(scope === "cardCopy" ? "report.cardCopyTitle" : "report.openExport")}
      </button>
      {open && (
        <Suspense fallback={null}>
          <ReportsDialog
            scope={scope}
            projectId={projectId}
            initialKey={key || undefined}
            activationId={params.get("notificationActivation") ?? undefined}
            onClose={() => setOpen(false)}
          />
        </Suspense>
      )}
    </>
  );
}
