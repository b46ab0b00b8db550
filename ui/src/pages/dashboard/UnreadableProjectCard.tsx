import { TriangleAlert } from "lucide-react";
import { useI18n } from "../../i18n/langStore";
import { unreadableReason } from "../../lib/unreadableRecord";
import type { UnreadableProject } from "./library";

// A project whose record the program could not read: its id and why, and no action, since every
// command on a project reads that same record first and would only fail again.
export function UnreadableProjectCard({ project }: { project: UnreadableProject }) {
  const { t } = useI18n();
  const reason = unreadableReason(t, project.reason);
  const title = project.id === "" ? t("dash.unreadableNoId") : t("dash.unreadableTitle", { id: project.id });
  return (
    <article className="project-card is-unreadable" data-unreadable-project={project.id} aria-label={title}>
      <div className="project-cover">
        <span className="project-cover-icon">
          <TriangleAlert size={22} />
        </span>
        <span className="project-status status-pill-unreadable">
          <span className="status-dot" />
          {t("record.unreadable")}
        </span>
        <div className="project-cover-text">
          <h3 className="project-name" title={title}>
            {title}
          </h3>
        </div>
      </div>
      <div className="project-body">
        <p className="project-unreadable-hint">{t("dash.unreadableHint")}</p>
        {reason && <p className="project-unreadable-reason">{reason}</p>}
      </div>
    </article>
  );
}
