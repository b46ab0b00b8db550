import { Check, Ellipsis, Folder, Plus, Search, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { focusFirstPresent } from "../../components/focus";
import { useI18n } from "../../i18n/langStore";
import { isCommitEnter } from "../../lib/textInputKeyboard";
import type { ProjectGroup } from "../../ipc/types";
import { isUnreadableEntry, type UnreadableEntry } from "../../lib/unreadableRecord";
import {
  kStatusFilters,
  shouldDismissProjectGroupPicker,
  unreadableGroupNote,
  unreadableGroupTitle,
  type GroupFilter,
  type StatusFilter,
} from "./library";

export type GroupEditor = null | { mode: "create"; value: string } | { mode: "rename"; groupId: string; value: string };

export interface ProjectLibraryScopeBarProps {
  title: string;
  count: number;
  status: StatusFilter;
  setStatus: (status: StatusFilter) => void;
  group: GroupFilter;
  groupLabel: string;
  // Every group at its place, those whose record could not be read among them.
  groups: (ProjectGroup | UnreadableEntry)[];
  countFor: (group: GroupFilter) => number;
  pickerOpen: boolean;
  setPickerOpen: (open: boolean) => void;
  chooseGroup: (group: GroupFilter) => void;
  openGroupMenu: (groupId: string, trigger: HTMLElement) => void;
  editor: GroupEditor;
  setEditor: (editor: GroupEditor) => void;
  saveEditor: () => void;
  query: string;
  setQuery: (query: string) => void;
  statusButtonRef: (status: StatusFilter, element: HTMLButtonElement | null) => void;
}

export function ProjectLibraryScopeBar(props: ProjectLibraryScopeBarProps) {
  const { t } = useI18n();
  const { status, group, pickerOpen, setPickerOpen } = props;
  const pickerButton = useRef<HTMLButtonElement>(null);

  const closePicker = () => {
    setPickerOpen(false);
    pickerButton.current?.focus();
  };
  // Escape closes the picker wherever focus is inside it, its own button included.
  const onPickerKey = (event: KeyboardEvent) => {
    if (pickerOpen && shouldDismissProjectGroupPicker(event.key) && props.editor === null) {
      event.stopPropagation();
      closePicker();
    }
  };
  const pick = (value: GroupFilter) => {
    props.chooseGroup(value);
    closePicker();
  };

  return (
    <div className="scope-bar">
      <h2 className="scope-title">
        {props.title}
        <span className="scope-count">{t("dash.projectsCount", { n: props.count })}</span>
      </h2>
      <div className="scope-controls">
        <div className="status-filters" role="group" aria-label={t("dash.statusFilters")}>
          {kStatusFilters.map((filter) => (
            <button
              key={filter.value}
              ref={(element) => props.statusButtonRef(filter.value, element)}
              type="button"
              className={`status-filter${status === filter.value ? " is-selected" : ""}`}
              aria-pressed={status === filter.value}
              onClick={() => props.setStatus(filter.value)}
            >
              {t(filter.key)}
            </button>
          ))}
        </div>
        <div className="group-picker-wrap" data-menu-root="" onKeyDown={onPickerKey}>
          <button
            ref={pickerButton}
            type="button"
            className={`btn btn-small group-picker-button${group !== "all" ? " is-marked" : ""}`}
            aria-haspopup="listbox"
            aria-expanded={pickerOpen}
            aria-label={`${t("dash.chooseGroup")}: ${props.groupLabel}`}
            onClick={() => setPickerOpen(!pickerOpen)}
          >
            <Folder />
            {props.groupLabel}
          </button>
          {pickerOpen && (
            <div className="group-picker">
              <div className="group-picker-head">
                <span>{t("dash.projectGroups")}</span>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={t("dash.newGroup")}
                  title={t("dash.newGroup")}
                  onClick={() => props.setEditor({ mode: "create", value: "" })}
                >
                  <Plus />
                </button>
              </div>
              <div role="listbox" aria-label={t("dash.projectGroups")}>
                <GroupOption label={t("dash.allGroups")} count={props.countFor("all")} selected={group === "all"} onPick={() => pick("all")} />
                <GroupOption
                  label={t("dash.ungrouped")}
                  count={props.countFor("ungrouped")}
                  selected={group === "ungrouped"}
                  onPick={() => pick("ungrouped")}
                />
                {props.groups.map((g, index) => {
                  const value: GroupFilter = `group:${g.id}`;
                  if (isUnreadableEntry(g)) {
                    // Keyed by place: two rows without a readable id may show the same id.
                    return (
                      <GroupOption
                        key={`unreadable:${index}`}
                        label={unreadableGroupTitle(g.id, t)}
                        count={props.countFor(value)}
                        selected={group === value}
                        onPick={() => pick(value)}
                        unreadable={unreadableGroupNote(g, t)}
                      />
                    );
                  }
                  if (props.editor?.mode === "rename" && props.editor.groupId === g.id) {
                    return <GroupEditorRow key={g.id} {...props} pickerButton={pickerButton.current} />;
                  }
                  return (
                    <GroupOption
                      key={g.id}
                      label={g.name}
                      count={props.countFor(value)}
                      selected={group === value}
                      onPick={() => pick(value)}
                      more={
                        <button
                          type="button"
                          className="icon-btn group-more"
                          aria-label={t("dash.groupMenu", { name: g.name })}
                          aria-haspopup="menu"
                          onClick={(event) => props.openGroupMenu(g.id, event.currentTarget)}
                        >
                          <Ellipsis />
                        </button>
                      }
                    />
                  );
                })}
                {props.editor?.mode === "create" && <GroupEditorRow {...props} pickerButton={pickerButton.current} />}
              </div>
            </div>
          )}
        </div>
        <label className="search-field">
          <Search size={14} aria-hidden="true" />
          <input
            className="field"
            type="search"
            value={props.query}
            placeholder={t("dash.search")}
            aria-label={t("dash.search")}
            onChange={(event) => props.setQuery(event.target.value)}
          />
          {props.query !== "" && (
            <button type="button" className="icon-btn search-clear" aria-label={t("dash.clearSearch")} onClick={() => props.setQuery("")}>
              <X />
            </button>
          )}
        </label>
      </div>
    </div>
  );
}

function GroupOption({
  label,
  count,
  selected,
  onPick,
  more,
  unreadable,
}: {
  label: string;
  count: number;
  selected: boolean;
  onPick: () => void;
  more?: ReactNode;
  // Why the group's record could not be read; such a group has no actions.
  unreadable?: string;
}) {
  const { t } = useI18n();
  return (
    <div className={`group-option${selected ? " is-selected" : ""}${unreadable ? " is-unreadable" : ""}`}>
      <button
        type="button"
        role="option"
        aria-selected={selected}
        className="group-option-main"
        onClick={onPick}
        title={unreadable}
      >
        <span className="group-check">{selected && <Check size={13} />}</span>
        <span className="group-option-name">{label}</span>
        {unreadable && <span className="group-option-unreadable">{t("record.unreadable")}</span>}
        <span className="group-option-count">{count}</span>
      </button>
      {more}
    </div>
  );
}

function GroupEditorRow({ editor, setEditor, saveEditor, pickerButton }: ProjectLibraryScopeBarProps & { pickerButton: HTMLElement | null }) {
  const { t } = useI18n();
  const input = useRef<HTMLInputElement>(null);
  // The control that opened the editor (the new-group button, a group's rename item) takes
  // focus back when the editor goes, else the picker's button.
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    input.current?.focus();
    return () => {
      const active = document.activeElement;
      if (active && active !== document.body && active.isConnected) return;
      focusFirstPresent([opener, pickerButton]);
    };
  }, [pickerButton]);
  if (!editor) return null;
  const blank = editor.value.trim() === "";
  return (
    <div className="group-editor">
      <input
        ref={input}
        className="field"
        value={editor.value}
        maxLength={40}
        placeholder={t("dash.groupName")}
        aria-label={t("dash.groupName")}
        onChange={(event) => setEditor({ ...editor, value: event.target.value })}
        onKeyDown={(event) => {
          if (isCommitEnter(event)) {
            event.preventDefault();
            saveEditor();
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            setEditor(null);
          }
        }}
      />
      <div className="group-editor-actions">
        <button type="button" className="btn btn-small btn-ghost" onClick={() => setEditor(null)}>
          {t("dash.cancelGroupEdit")}
        </button>
        <button type="button" className="btn btn-small btn-primary" disabled={blank} onClick={saveEditor}>
          {t("dash.saveGroup")}
        </button>
      </div>
    </div>
  );
}
