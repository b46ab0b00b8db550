import { ChevronRight, Folder, FolderOpen } from "lucide-react";
import { useState } from "react";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import type { DirectoryNode } from "./detailModel";

function FolderRow({ node, level }: { node: DirectoryNode; level: number }) {
  // The top level starts open, deeper levels closed.
  const [open, setOpen] = useState(level === 0);
  const hasChildren = node.children.length > 0;
  return (
    <li>
      <button
        type="button"
        className="pd-folder"
        style={{ paddingLeft: 8 + 17 * level }}
        aria-expanded={hasChildren ? open : undefined}
        onClick={() => hasChildren && setOpen(!open)}
      >
        <ChevronRight size={13} className={`pd-chevron ${open ? "open" : ""} ${hasChildren ? "" : "none"}`} aria-hidden="true" />
        {open && hasChildren ? <FolderOpen size={15} aria-hidden="true" /> : <Folder size={15} aria-hidden="true" />}
        <span className="pd-folder-name">{node.name}</span>
        <span className="pd-folder-figures">
          {node.fileCount.toLocaleString()} · {formatBytes(node.totalBytes)}
        </span>
      </button>
      {open && hasChildren && (
        <ul>
          {node.children.map((child) => (
            <FolderRow key={child.relativePath} node={child} level={level + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

// `looked`: the folder was looked at; without that an empty tree is not an empty folder.
export function FolderTree({ tree, looked }: { tree: DirectoryNode[]; looked: boolean }) {
  const { t } = useI18n();
  return (
    <section className="pd-panel" data-layout-block="folders">
      <h2>{t("detail.directory")}</h2>
      {!looked ? (
        <p className="pd-empty">{t("detail.directoryNotLooked")}</p>
      ) : tree.length === 0 ? (
        <p className="pd-empty">{t("detail.directoryEmpty")}</p>
      ) : (
        <ul className="pd-tree" data-testid="folder-tree">
          {tree.map((node) => (
            <FolderRow key={node.relativePath} node={node} level={0} />
          ))}
        </ul>
      )}
    </section>
  );
}
