import { ArrowDown, ArrowUp, Folder, FolderPlus, Pencil, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useI18n } from "../../i18n/langStore";
import type { PresetNode } from "../../ipc/types";
import { isCommitEnter } from "../../lib/textInputKeyboard";
import { localizedName } from "../../lib/presetNames";
import { pathKey, type NodePath } from "./treeEdit";

export interface RenameState {
  path: string;
  text: string;
}

export interface TreeEditorActions {
  startRename(path: NodePath): void;
  changeRename(text: string): void;
  commitRename(): void;
  cancelRename(): void;
  cycleIngest(path: NodePath): void;
  addIngest(path: NodePath): void;
  addChild(path: NodePath): void;
  move(path: NodePath, by: -1 | 1): void;
  remove(path: NodePath): void;
}

interface TreeEditorProps {
  tree: PresetNode[];
  editable: boolean;
  rename: RenameState | null;
  actions: TreeEditorActions;
}

function RenameField({ rename, actions }: { rename: RenameState; actions: TreeEditorActions }) {
  const { t } = useI18n();
  const ref = useRef<HTMLInputElement>(null);
  // Enter and Escape end the rename themselves; the blur that follows must not commit again.
  const ended = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      className="field tree-rename"
      aria-label={t("presets.folderName")}
      placeholder={t("presets.folderName")}
      value={rename.text}
      onChange={(event) => actions.changeRename(event.target.value)}
      onKeyDown={(event) => {
        if (isCommitEnter(event)) {
          event.preventDefault();
          ended.current = true;
          actions.commitRename();
        } else if (event.key === "Escape" && !event.nativeEvent.isComposing) {
          event.preventDefault();
          ended.current = true;
          actions.cancelRename();
        }
      }}
      onBlur={() => {
        if (!ended.current) actions.commitRename();
      }}
    />
  );
}

// A row is one stop of the Tab key: its controls are reached with the arrow keys (Left and
// Right, Home and End within the row; Up and Down to the same control of the rows around it).
// The control last used in a row is the one Tab lands on next time.
const kRowControl = "[data-row-control]:not(:disabled)";

function rowControls(row: Element | null): HTMLElement[] {
  return row ? [...row.querySelectorAll<HTMLElement>(kRowControl)] : [];
}

function onRowKeyDown(event: ReactKeyboardEvent<HTMLLIElement>) {
  if (event.target instanceof HTMLInputElement) return;
  const row = event.currentTarget;
  const controls = rowControls(row);
  const index = controls.indexOf(document.activeElement as HTMLElement);
  if (index === -1) return;
  let target: HTMLElement | undefined;
  if (event.key === "ArrowRight") target = controls[(index + 1) % controls.length];
  else if (event.key === "ArrowLeft") target = controls[(index - 1 + controls.length) % controls.length];
  else if (event.key === "Home") target = controls[0];
  else if (event.key === "End") target = controls[controls.length - 1];
  else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    let other = event.key === "ArrowDown" ? row.nextElementSibling : row.previousElementSibling;
    while (other && rowControls(other).length === 0) {
      other = event.key === "ArrowDown" ? other.nextElementSibling : other.previousElementSibling;
    }
    const next = rowControls(other);
    target = next[Math.min(index, next.length - 1)];
  }
  if (!target) return;
  event.preventDefault();
  target.focus();
}

function TreeRow({
  node,
  path,
  level,
  editable,
  rename,
  actions,
}: {
  node: PresetNode;
  path: NodePath;
  level: number;
  editable: boolean;
  rename: RenameState | null;
  actions: TreeEditorActions;
}) {
  const { t, lang } = useI18n();
  const key = pathKey(path);
  const renaming = rename?.path === key;
  const firstMedia = node.ingest?.media[0];
  const name = localizedName(node, lang);
  const rowRef = useRef<HTMLLIElement | null>(null);
  const [current, setCurrent] = useState(0);
  // Controls come and go with the row's state; the roving stop stays on one that exists.
  const [count, setCount] = useState(0);
  useEffect(() => {
    setCount(rowControls(rowRef.current).length);
  });
  const stop = Math.min(current, Math.max(0, count - 1));
  let order = 0;
  const roving = () => {
    const index = order;
    order += 1;
    return { "data-row-control": "", tabIndex: index === stop ? 0 : -1 };
  };
  const onFocus = (event: React.FocusEvent<HTMLLIElement>) => {
    const index = rowControls(event.currentTarget).indexOf(event.target as HTMLElement);
    if (index !== -1 && index !== current) setCurrent(index);
  };

  return (
    <li
      ref={rowRef}
      className="tree-row"
      data-path={key}
      style={{ paddingLeft: 8 + level * 18 }}
      onKeyDown={onRowKeyDown}
      onFocus={onFocus}
    >
      <Folder size={15} className="tree-row-icon" aria-hidden="true" />
      {renaming ? (
        <RenameField rename={rename} actions={actions} />
      ) : node.placeholder ? (
        <span className="tree-row-placeholder">{name}</span>
      ) : (
        <span className="tree-row-name">{name}</span>
      )}

      {node.ingest && (
        <button
          type="button"
          className={`ingest-badge media-${firstMedia ?? "none"}`}
          {...(editable ? roving() : {})}
          disabled={!editable}
          onClick={() => actions.cycleIngest(path)}
        >
          {t("presets.ingestPrefix")}
          {firstMedia ? ` · ${t(`media.${firstMedia}`)}` : ""}
        </button>
      )}
      {editable && !node.ingest && !node.placeholder && (
        <button type="button" className="ingest-add tree-hover" {...roving()} onClick={() => actions.addIngest(path)}>
          {`+ ${t("presets.ingestPrefix")}`}
        </button>
      )}

      {editable && !renaming && (
        <span className="tree-row-actions tree-hover">
          {!node.placeholder && (
            <button type="button" className="icon-btn" {...roving()} title={t("presets.addChild")} aria-label={t("presets.addChild")} onClick={() => actions.addChild(path)}>
              <FolderPlus />
            </button>
          )}
          <button type="button" className="icon-btn" {...roving()} title={t("presets.rename")} aria-label={t("presets.rename")} onClick={() => actions.startRename(path)}>
            <Pencil />
          </button>
          <button type="button" className="icon-btn" {...roving()} title={t("presets.moveUp")} aria-label={t("presets.moveUp")} onClick={() => actions.move(path, -1)}>
            <ArrowUp />
          </button>
          <button type="button" className="icon-btn" {...roving()} title={t("presets.moveDown")} aria-label={t("presets.moveDown")} onClick={() => actions.move(path, 1)}>
            <ArrowDown />
          </button>
          <button type="button" className="icon-btn danger" {...roving()} title={t("presets.remove")} aria-label={t("presets.remove")} onClick={() => actions.remove(path)}>
            <Trash2 />
          </button>
        </span>
      )}
    </li>
  );
}

function rowsOf(props: TreeEditorProps, nodes: PresetNode[], trail: NodePath, level: number): React.ReactNode[] {
  return nodes.flatMap((node, index) => {
    const path = [...trail, index];
    return [
      <TreeRow
        key={pathKey(path)}
        node={node}
        path={path}
        level={level}
        editable={props.editable}
        rename={props.rename}
        actions={props.actions}
      />,
      ...rowsOf(props, node.children ?? [], path, level + 1),
    ];
  });
}

export function TreeEditor(props: TreeEditorProps) {
  return <ul className="tree-editor">{rowsOf(props, props.tree, [], 0)}</ul>;
}
