import { Check, Copy, Folder, FolderPlus, ListOrdered, Lock, Plus, RotateCcw, Trash2, TriangleAlert } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { formatError } from "../app/formatError";
import { PresetTreePreview } from "../components/PresetTreePreview";
import { useI18n } from "../i18n/langStore";
import { deletePreset, duplicatePreset, listPresets, savePreset } from "../ipc/commands/presets";
import { useProgramAnswersAgain } from "../ipc/stores/connectionStore";
import type { Preset, PresetNode } from "../ipc/types";
import { localizedName } from "../lib/presetNames";
import { renderRootTemplate, todayIsoDate } from "../lib/projectName";
import { createDraftStore } from "./presets/draftStore";
import "./presets/presets.css";
import { TreeEditor, type RenameState, type TreeEditorActions } from "./presets/TreeEditor";
import { presetSampleSlot } from "./presets/sampleSlot";
import * as edit from "./presets/treeEdit";

const drafts = createDraftStore();
const kFlashMs = 2200;
const kSampleRoll = "R01";

// Errors are kept as what went wrong, not as text, so they follow a change of language.
interface PageError {
  key?: string;
  cause?: unknown;
}

const deepCopy = <T,>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// The working tree with a pending rename applied, so the preview and the draft already show
// what the user is typing.
function effectiveTreeOf(tree: PresetNode[], rename: RenameState | null, lang: string): PresetNode[] {
  if (!rename) return tree;
  const path = edit.parsePathKey(rename.path);
  const node = edit.nodeAt(tree, path);
  const text = rename.text.trim();
  if (!node || text === "" || text === localizedName(node, lang)) return tree;
  return edit.renameNode(tree, path, text);
}

export default function Presets() {
  const { t, lang } = useI18n();
  const [presets, setPresets] = useState<Preset[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [working, setWorking] = useState<Preset | null>(null);
  const [base, setBase] = useState<Preset | null>(null);
  const [dirty, setDirty] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [durable, setDurable] = useState(true);
  const [rename, setRename] = useState<RenameState | null>(null);
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<PageError | null>(null);
  const [flash, setFlash] = useState("");
  // The toolbar sticks under the window's drag strip while a long tree scrolls; once stuck it
  // covers the rows that pass behind it (the main area's 30 px top padding).
  const toolbarSentinel = useRef<HTMLDivElement | null>(null);
  const [toolbarStuck, setToolbarStuck] = useState(false);
  useEffect(() => {
    const sentinel = toolbarSentinel.current;
    if (!sentinel) return;
    const observer = new IntersectionObserver(([entry]) => setToolbarStuck(!entry.isIntersecting), {
      root: document.getElementById("main-area"),
      rootMargin: "-30px 0px 0px 0px",
    });
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [working === null]);
  const generation = useRef(0);
  const selectedRef = useRef<string | null>(null);

  const editable = working !== null && !working.builtin;
  const effectiveTree = useMemo(
    () => (working ? effectiveTreeOf(working.tree, rename, lang) : []),
    [working, rename, lang],
  );
  const changed = dirty || (working !== null && effectiveTree !== working.tree);
  const rolls = edit.usesRolls(effectiveTree);
  const sampleSlot = presetSampleSlot(working?.defaultSlots[0], t);
  const renumbered = useMemo(() => edit.renumberTopLevel(effectiveTree), [effectiveTree]);

  const select = useCallback((preset: Preset) => {
    let draft = null;
    if (!preset.builtin) {
      const read = drafts.read(preset.id);
      if (read.ok) draft = read.value;
      else setError({ key: "presets.draftReadFailed" });
    }
    setBase(draft ? draft.base : preset);
    setWorking(deepCopy(draft ? draft.draft : preset));
    setDirty(draft !== null);
    setConflict(draft !== null && !sameJson(draft.base, preset));
    setRename(null);
    setDurable(drafts.isDurable(preset.id));
    drafts.select(preset.id);
    selectedRef.current = preset.id;
    setSelectedId(preset.id);
  }, []);

  const load = useCallback(
    async (preferredId?: string | null) => {
      const mine = ++generation.current;
      setLoading(true);
      setError(null);
      try {
        const list = await listPresets();
        if (mine !== generation.current) return;
        setPresets(list);
        const wanted = preferredId ?? selectedRef.current ?? drafts.selected() ?? list[0]?.id;
        const chosen = list.find((p) => p.id === wanted) ?? list[0];
        if (chosen) select(chosen);
      } catch (cause) {
        if (mine === generation.current) setError({ key: "presets.loadFailed", cause });
      } finally {
        if (mine === generation.current) setLoading(false);
      }
    },
    [select],
  );

  useProgramAnswersAgain(() => {
    if (error?.key === "presets.loadFailed") void load();
  });

  useEffect(() => {
    void load();
  }, [load]);

  // Keeps the draft in step with every edit of a user preset.
  useEffect(() => {
    if (!working || working.builtin || !base) return;
    if (!changed) {
      if (rename && !drafts.remove(working.id)) setError({ key: "presets.draftDiscardFailed" });
      return;
    }
    setDurable(drafts.write(base, { ...working, tree: effectiveTree }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [working, dirty, rename, effectiveTree]);

  useEffect(() => {
    if (!flash) return;
    const timer = setTimeout(() => setFlash(""), kFlashMs);
    return () => clearTimeout(timer);
  }, [flash]);

  const editTree = (change: (tree: PresetNode[]) => PresetNode[]) => {
    setWorking((current) => (current ? { ...current, tree: change(current.tree) } : current));
    setDirty(true);
  };

  const closeRenameUnchanged = () => {
    setRename(null);
    if (working && !working.builtin) {
      if (dirty) setDurable(drafts.write(base ?? working, working));
      else if (!drafts.remove(working.id)) setError({ key: "presets.draftDiscardFailed" });
    }
  };

  const actions: TreeEditorActions = {
    startRename(path) {
      const node = working && edit.nodeAt(working.tree, path);
      if (node) setRename({ path: edit.pathKey(path), text: localizedName(node, lang) });
    },
    changeRename(text) {
      setRename((current) => (current ? { ...current, text } : current));
    },
    commitRename() {
      if (!rename || !working) return;
      const path = edit.parsePathKey(rename.path);
      const node = edit.nodeAt(working.tree, path);
      const text = rename.text.trim();
      if (!node || text === "" || text === localizedName(node, lang)) {
        closeRenameUnchanged();
        return;
      }
      setRename(null);
      editTree((tree) => edit.renameNode(tree, path, text));
    },
    cancelRename: closeRenameUnchanged,
    cycleIngest: (path) => editTree((tree) => edit.updateNode(tree, path, edit.cycleIngest)),
    addIngest: (path) => editTree((tree) => edit.updateNode(tree, path, edit.addIngest)),
    addChild: (path) => editTree((tree) => edit.appendChild(tree, path, t("presets.newFolder"))),
    move: (path, by) => editTree((tree) => edit.moveNode(tree, path, by)),
    remove: (path) => editTree((tree) => edit.removeNode(tree, path)),
  };

  async function save() {
    if (busy || !working) return;
    setBusy(true);
    // A "Saved" from an earlier save must not stand beside this save's failure.
    setFlash("");
    try {
      const stored = (await listPresets()).find((p) => p.id === working.id);
      const asNew = !stored || !base || !sameJson(stored, base);
      const saved = await savePreset({ ...working, tree: effectiveTree, id: asNew ? "" : working.id });
      const cleaned = drafts.remove(working.id);
      setFlash(t("presets.saved"));
      await load(saved.id);
      if (!cleaned) setError({ key: "presets.savedDraftCleanupFailed" });
    } catch (cause) {
      setFlash("");
      setError({ cause });
    } finally {
      setBusy(false);
    }
  }

  async function duplicate() {
    const listed = presets.find((p) => p.id === selectedId);
    if (busy || !listed) return;
    setBusy(true);
    try {
      const copy = await duplicatePreset(listed.id);
      await load(copy.id);
    } catch (cause) {
      setError({ cause });
    } finally {
      setBusy(false);
    }
  }

  async function remove() {
    if (busy || !working || working.builtin) return;
    if (!window.confirm(t("presets.deleteConfirm", { name: localizedName(working, lang) }))) return;
    setBusy(true);
    const firstBefore = presets[0]?.id;
    try {
      await deletePreset(working.id);
      const cleaned = drafts.remove(working.id);
      selectedRef.current = null;
      await load(firstBefore);
      if (!cleaned) setError({ key: "presets.draftDiscardFailed" });
    } catch (cause) {
      setError({ cause });
    } finally {
      setBusy(false);
    }
  }

  function discard() {
    if (!working || !window.confirm(t("presets.discardConfirm"))) return;
    const cleaned = drafts.remove(working.id);
    const listed = presets.find((p) => p.id === working.id);
    setError(null);
    if (listed) select(listed);
    if (!cleaned) setError({ key: "presets.draftDiscardFailed" });
  }

  const disabled = busy || loading;
  const errorText = error
    ? [error.key ? t(error.key) : "", error.cause !== undefined ? formatError(error.cause, t) : ""]
        .filter((part) => part !== "")
        .join(" ")
    : "";

  return (
    <div className="presets-page">
      <header className="page-head">
        <div>
          <h1 className="page-title">{t("presets.title")}</h1>
          <p className="page-sub">{t("presets.sub")}</p>
        </div>
        <button
          type="button"
          className="btn btn-primary"
          data-primary-action=""
          disabled={disabled || !presets.some((p) => p.id === selectedId)}
          onClick={() => void duplicate()}
        >
          <Plus />
          {t("presets.new")}
        </button>
      </header>

      {errorText && (
        <div className="banner banner-error" role="alert">
          <TriangleAlert />
          <span className="banner-text">{errorText}</span>
          <button type="button" className="btn btn-small" disabled={disabled} onClick={() => void load()}>
            {t("dash.retryProjects")}
          </button>
        </div>
      )}

      {loading && presets.length === 0 && <p className="presets-loading muted">{t("presets.loading")}</p>}

      <fieldset className="presets-body" disabled={disabled} aria-busy={disabled}>
        <div className="preset-chips" role="listbox" aria-label={t("presets.title")}>
          {presets.map((preset) => (
            <button
              key={preset.id}
              type="button"
              role="option"
              aria-selected={preset.id === selectedId}
              className={`preset-chip${preset.builtin ? " is-builtin" : " is-user"}${preset.id === selectedId ? " is-selected" : ""}`}
              onClick={() => {
                setError(null);
                select(preset);
              }}
            >
              {preset.builtin && <Lock size={12} strokeWidth={2.2} />}
              <span>{localizedName(preset, lang)}</span>
            </button>
          ))}
        </div>

        {working && (
          <div className="presets-columns">
            <section className="panel preset-editor" aria-label={localizedName(working, lang)}>
              <div className="editor-head">
                {editable ? (
                  <label className="editor-name">
                    <span className="visually-hidden">{t("presets.name")}</span>
                    <input
                      className="field editor-name-field"
                      value={working.name}
                      placeholder={t("presets.name")}
                      aria-label={t("presets.name")}
                      onChange={(event) => {
                        const name = event.target.value;
                        setWorking((current) => {
                          if (!current) return current;
                          const { names: _dropped, ...rest } = current;
                          return { ...rest, name };
                        });
                        setDirty(true);
                      }}
                    />
                  </label>
                ) : (
                  <h2 className="editor-title">
                    <Lock size={15} />
                    {localizedName(working, lang)}
                  </h2>
                )}
                <div className="editor-status" aria-live="polite">
                  {editable && changed && (
                    <span className={`draft-status${durable ? "" : " is-volatile"}`}>
                      {t(durable ? "presets.draftSaved" : "presets.draftSessionOnly")}
                    </span>
                  )}
                  <AnimatePresence>
                    {flash && (
                      <motion.span
                        className="saved-flash"
                        initial={{ opacity: 0, y: 2 }}
                        animate={{ opacity: 1, y: 0 }}
                        exit={{ opacity: 0 }}
                        transition={{ duration: 0.18 }}
                      >
                        <Check size={14} strokeWidth={2.6} />
                        {flash}
                      </motion.span>
                    )}
                  </AnimatePresence>
                </div>
              </div>

              <div ref={toolbarSentinel} className="editor-toolbar-sentinel" aria-hidden="true" />
              <div className={`editor-toolbar${toolbarStuck ? " is-stuck" : ""}`}>
                {editable ? (
                  <>
                    {changed && (
                      <button type="button" className="btn btn-small btn-ghost" onClick={discard}>
                        <RotateCcw />
                        {t("presets.discardDraft")}
                      </button>
                    )}
                    <button
                      type="button"
                      className="btn btn-small"
                      disabled={rename !== null || renumbered === effectiveTree}
                      onClick={() => editTree(edit.renumberTopLevel)}
                    >
                      <ListOrdered />
                      {t("presets.renumber")}
                    </button>
                    <button
                      type="button"
                      className="btn btn-small"
                      onClick={() => editTree((tree) => [...tree, { name: t("presets.newFolder") }])}
                    >
                      <FolderPlus />
                      {t("presets.addRoot")}
                    </button>
                    <span className="toolbar-spacer" />
                    <button type="button" className="btn btn-small btn-danger" onClick={() => void remove()}>
                      <Trash2 />
                      {t("presets.delete")}
                    </button>
                    <button
                      type="button"
                      className="btn btn-small btn-primary"
                      data-primary-action=""
                      disabled={!changed}
                      onClick={() => void save()}
                    >
                      {t(conflict ? "presets.saveCopy" : "presets.save")}
                    </button>
                  </>
                ) : (
                  <>
                    <p className="builtin-note">{t("presets.builtinNote")}</p>
                    <span className="toolbar-spacer" />
                    <button type="button" className="btn btn-small" onClick={() => void duplicate()}>
                      <Copy />
                      {t("presets.duplicate")}
                    </button>
                  </>
                )}
              </div>

              {conflict && (
                <div className="banner banner-warning conflict-note">
                  <TriangleAlert />
                  <span className="banner-text">{t("presets.draftConflict")}</span>
                </div>
              )}

              <TreeEditor tree={working.tree} editable={editable} rename={rename} actions={actions} />
            </section>

            <section className="panel preset-preview" aria-label={`${t("presets.preview")} · ${localizedName(working, lang)}`}>
              <h2 className="preview-title">{t("presets.preview")}</h2>
              <p className="preview-hint">{t(rolls ? "presets.previewSample" : "presets.previewSampleNoRoll")}</p>
              <span className="preview-tag">
                {sampleSlot}
                {rolls ? ` · ${kSampleRoll}` : ""}
              </span>
              {/* Long trees scroll inside the box; it takes focus so the keyboard can scroll it. */}
              <div className="preview-box" tabIndex={0} role="region" aria-label={t("presets.preview")}>
                <div className="preview-root">
                  <Folder size={15} />
                  <span>{renderRootTemplate(working.rootTemplate, todayIsoDate(), t("presets.sampleProject"))}</span>
                </div>
                <PresetTreePreview
                  nodes={effectiveTree}
                  lang={lang}
                  depth={1}
                  sampleSlot={sampleSlot}
                  sampleRoll={rolls ? kSampleRoll : undefined}
                  emptyLabel={t("presets.previewEmpty")}
                />
              </div>
            </section>
          </div>
        )}
      </fieldset>
    </div>
  );
}
