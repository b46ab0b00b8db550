import { Download, LoaderCircle, RefreshCw } from "lucide-react";
import type { UpdateAction, UpdateTone } from "./updateRow";

export interface SettingsVersionRowProps {
  label: string;
  versionHint: string;
  statusText: string;
  statusRole: "alert" | "status";
  statusTone: UpdateTone;
  body?: string | null;
  available: boolean;
  action: UpdateAction;
  buttonLabel: string;
  onAction: () => void;
}

export function SettingsVersionRow({
  label,
  versionHint,
  statusText,
  statusRole,
  statusTone,
  body,
  available,
  action,
  buttonLabel,
  onAction,
}: SettingsVersionRowProps) {
  const busy = action !== "idle";
  const Icon = busy ? LoaderCircle : available ? Download : RefreshCw;
  return (
    <div className="setting-row version-row">
      <div className="version-main">
        <div className="setting-row-text">
          <span className="setting-row-label">{label}</span>
          <span className="setting-row-hint version-hint">{versionHint}</span>
        </div>
        <div className="setting-row-control">
          <span className={`version-status tone-${statusTone}`} role={statusRole} aria-live="polite">
            {statusText}
          </span>
          <button
            type="button"
            className={`btn btn-small${available ? " btn-primary" : ""}`}
            disabled={busy}
            aria-busy={busy}
            onClick={onAction}
          >
            <Icon className={busy ? "is-spinning" : undefined} />
            {buttonLabel}
          </button>
        </div>
      </div>
      {available && body && (
        <p className="version-notes" title={body}>
          {body}
        </p>
      )}
    </div>
  );
}
