import { Folder, FolderOpen } from "lucide-react";
import type { PresetNode } from "../ipc/types";
import { useI18n } from "../i18n/langStore";
import { previewRows, type IngestOrganization } from "./presetTreeRows";

export interface PresetTreePreviewProps {
  nodes: PresetNode[];
  lang: string;
  depth: number;
  sampleSlot?: string;
  sampleRoll?: string;
  organization?: IngestOrganization;
  emptyLabel?: string;
}

// The folder structure a new project gets, with a sample camera slot and roll filled in where
// copied clips will land.
export function PresetTreePreview({
  nodes,
  lang,
  depth,
  sampleSlot,
  sampleRoll,
  organization,
  emptyLabel,
}: PresetTreePreviewProps) {
  const { t } = useI18n();
  if (nodes.length === 0) return emptyLabel ? <p className="tree-preview-empty">{emptyLabel}</p> : null;
  const rows = previewRows(nodes, lang, depth, sampleSlot, sampleRoll, organization);
  return (
    <ul className="tree-preview">
      {rows.map((row) => (
        <li key={row.key} className={`tree-preview-row kind-${row.kind}`} style={{ paddingLeft: row.level * 16 }}>
          {row.kind === "roll" ? (
            <FolderOpen size={14} className="tree-preview-icon" />
          ) : (
            <Folder size={14} className="tree-preview-icon" />
          )}
          {row.kind === "folder" ? (
            <span className="tree-preview-name">{row.label}</span>
          ) : (
            <span className={`tree-preview-pill pill-${row.kind}`}>{row.label}</span>
          )}
          {row.media.map((kind) => (
            <span key={kind} className={`media-dot media-${kind}`} title={t(`media.${kind}`)} />
          ))}
        </li>
      ))}
    </ul>
  );
}
