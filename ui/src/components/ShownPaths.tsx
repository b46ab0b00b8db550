import { Copy } from "lucide-react";
import { useState } from "react";
import { formatError } from "../app/formatError";
import { useI18n } from "../i18n/langStore";
import { revealInFileManager } from "../ipc/plugins/opener";

export interface ShownPath {
  label: string;
  path: string;
}

// Asks the file manager to show a path. Without a window (or without a file manager) nothing
// appears on the screen, so the caller shows the path as well: the answer only words a refusal.
export async function tryReveal(path: string): Promise<unknown> {
  try {
    await revealInFileManager(path);
    return null;
  } catch (failure) {
    return failure;
  }
}

// The paths a "show" button stands for, as selectable text with a copy button each, so a user
// without a file manager still learns where the file is.
export function ShownPaths({ paths, failure }: { paths: ShownPath[]; failure?: unknown }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState<string | null>(null);
  const copy = async (path: string) => {
    try {
      await navigator.clipboard.writeText(path);
      setCopied(path);
    } catch {
      // No clipboard for this page: the text stays selectable.
      setCopied(null);
    }
  };
  return (
    <div className="shown-paths" role="group" aria-label={t("paths.title")}>
      {failure !== undefined && failure !== null && <p className="shown-paths-note">{formatError(failure, t)}</p>}
      <ul>
        {paths.map(({ label, path }) => (
          <li key={`${label}|${path}`}>
            <span className="shown-paths-label">{label}</span>
            <code className="shown-paths-path">{path}</code>
            <button type="button" className="btn btn-small btn-ghost" aria-label={`${t("paths.copy")} · ${label}`} onClick={() => void copy(path)}>
              <Copy size={13} aria-hidden="true" />
              {copied === path ? t("paths.copied") : t("paths.copy")}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
