import { File, Folder } from "lucide-react";
import { useState } from "react";
import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import { Disclosure } from "../Disclosure";
import {
  kAssetCategories,
  translateTransferMessage,
  type AssetCategory,
  type TransferEntry,
  type TransferPreview,
  type TransferRequestDraft,
} from "./transferModel";

interface Props {
  request: TransferRequestDraft;
  preview: TransferPreview;
  onChange: (patch: Partial<TransferRequestDraft>) => void;
}

// The import's entries with the category each goes by and where it lands; the user may choose
// another category for one entry or for several at once.
export function AssetPreviewList({ request, preview, onChange }: Props) {
  const { t } = useI18n();
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const assignments = request.assignments ?? {};
  const root = preview.destinations[0]?.path ?? "";
  const many = preview.entries.length > 1;

  const assign = (paths: string[], category: AssetCategory) => {
    const next = { ...assignments };
    for (const path of paths) next[path] = category;
    onChange({ assignments: next });
  };
  const toggle = (path: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  const categoryOptions = kAssetCategories.map((c) => (
    <option key={c} value={c}>
      {t(`asset.${c}`)}
    </option>
  ));

  return (
    <div className="asset-preview">
      {many && (
        <div className="asset-batch">
          <label className="form-check">
            <input
              type="checkbox"
              checked={selected.size === preview.entries.length}
              onChange={(e) => setSelected(e.target.checked ? new Set(preview.entries.map((x) => x.sourcePath)) : new Set())}
            />
            {t("asset.selectAll")}
          </label>
          {selected.size > 0 && (
            <select
              className="field"
              aria-label={t("asset.batch", { n: selected.size })}
              value=""
              onChange={(e) => {
                if (!e.target.value) return;
                assign([...selected], e.target.value as AssetCategory);
                setSelected(new Set());
              }}
            >
              <option value="">{t("asset.batch", { n: selected.size })}</option>
              {categoryOptions}
            </select>
          )}
        </div>
      )}
      <ul className="asset-entries">
        {preview.entries.map((entry) => {
          const category = assignments[entry.sourcePath] ?? entry.category ?? "pending";
          return (
            <li key={entry.sourcePath} className={category === "pending" ? "is-pending" : undefined}>
              <div className="asset-entry-head">
                {many && (
                  <input
                    type="checkbox"
                    aria-label={t("asset.select", { name: entry.name })}
                    checked={selected.has(entry.sourcePath)}
                    onChange={() => toggle(entry.sourcePath)}
                  />
                )}
                {entry.isDirectory ? <Folder size={15} aria-hidden="true" /> : <File size={15} aria-hidden="true" />}
                <strong title={entry.sourcePath}>{entry.name}</strong>
                <small>{t("transfer.summary", { files: entry.fileCount, bytes: formatBytes(entry.size) })}</small>
                <select
                  className="field asset-category"
                  aria-label={`${t("asset.category")} · ${entry.name}`}
                  value={category}
                  onChange={(e) => assign([entry.sourcePath], e.target.value as AssetCategory)}
                >
                  {categoryOptions}
                </select>
              </div>
              <div className="asset-route">
                <code>{entry.destinationRelativePath}</code>
                {entry.createsDirectory && <span className="asset-new">{t("asset.newDirectory")}</span>}
              </div>
              <Disclosure title={t("asset.pathDetails")}>
                {entry.reason && <p>{translateTransferMessage(t, entry.reason)}</p>}
                {entry.durationSeconds !== undefined && (
                  <p>{t("asset.duration", { seconds: entry.durationSeconds.toFixed(1) })}</p>
                )}
                <p className="asset-full-path">{`${root}/${entry.destinationRelativePath}`}</p>
              </Disclosure>
              {entry.children.length > 0 && (
                <Disclosure title={`${t("transfer.sources")} (${entry.children.length})`}>
                  <ChildList entries={entry.children} />
                </Disclosure>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function ChildList({ entries }: { entries: TransferEntry[] }) {
  return (
    <ul className="asset-children">
      {entries.map((child) => (
        <li key={child.sourcePath}>
          <span>{child.relativePath}</span> <small>{formatBytes(child.size)}</small>
          {child.children.length > 0 && <ChildList entries={child.children} />}
        </li>
      ))}
    </ul>
  );
}
