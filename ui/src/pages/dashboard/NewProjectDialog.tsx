import { FolderOpen, FolderRoot, RefreshCw } from "lucide-react";
import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { formatError, isNoDialogError } from "../../app/formatError";
import { Disclosure } from "../../components/Disclosure";
import { FolderPathField } from "../../components/FolderPathField";
import { PageDialog } from "../../components/PageDialog";
import { presetSampleSlot } from "../presets/sampleSlot";
import { PresetTreePreview } from "../../components/PresetTreePreview";
import {
  kAppearanceColors,
  kAppearanceIcons,
  projectAppearance,
  ProjectAppearanceIcon,
  type AppearanceColor,
  type AppearanceIcon,
} from "../../components/ProjectAppearance";
import { SegmentedControl } from "../../components/SegmentedControl";
import { useI18n } from "../../i18n/langStore";
import { listPresets } from "../../ipc/commands/presets";
import { createProject } from "../../ipc/commands/projects";
import { chooseDirectory } from "../../ipc/plugins/dialog";
import type { Preset } from "../../ipc/types";
import { localizedName } from "../../lib/presetNames";
import { renderRootTemplate, sanitizeProjectName, todayIsoDate } from "../../lib/projectName";
import { formatDateInput, parseDateInput } from "../../i18n/dateInput";
import { isCommitEnter } from "../../lib/textInputKeyboard";
import { kLocalKeys } from "../../settings/keys";
import { loadSettings } from "../../settings/settings";

type Organization = "flat" | "rolls";

const readLocal = (key: string) => {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
};
const writeLocal = (key: string, value: string) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The choice only saves typing next time.
  }
};

function safeName(name: string): string {
  try {
    return sanitizeProjectName(name);
  } catch {
    return "···";
  }
}

// Arrow keys, Home and End move the choice of a radio group and select at once.
function radioKey<T>(list: readonly T[], current: T, choose: (value: T) => void, event: KeyboardEvent<HTMLElement>) {
  const index = list.indexOf(current);
  let next = -1;
  if (event.key === "ArrowRight" || event.key === "ArrowDown") next = (index + 1) % list.length;
  else if (event.key === "ArrowLeft" || event.key === "ArrowUp") next = (index - 1 + list.length) % list.length;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = list.length - 1;
  if (next < 0) return;
  event.preventDefault();
  choose(list[next]);
  const group = event.currentTarget.closest("[role='radiogroup']");
  group?.querySelectorAll<HTMLElement>("[role='radio']")[next]?.focus();
}

export function NewProjectDialog({
  open,
  close,
  created,
  failed,
}: {
  open: boolean;
  close: () => void;
  created: () => void;
  failed: () => void;
}) {
  const { t, lang } = useI18n();
  const [name, setName] = useState("");
  const [date, setDate] = useState(todayIsoDate());
  // Typed in the interface language's order; `date` holds the ISO date once the text is one.
  const [dateText, setDateText] = useState(() => formatDateInput(date, lang));
  // Whether the user has left the date field since the dialog opened: a date is told unreadable
  // from then on, not at each keystroke of a date still being typed.
  const [dateLeft, setDateLeft] = useState(false);
  const [location, setLocation] = useState(() => readLocal(kLocalKeys.lastParentDir));
  const [typingLocation, setTypingLocation] = useState(false);
  const browseRef = useRef<HTMLButtonElement | null>(null);
  const [organization, setOrganization] = useState<Organization>("flat");
  const [color, setColor] = useState<AppearanceColor>("auto");
  const [icon, setIcon] = useState<AppearanceIcon>("auto");
  const [presets, setPresets] = useState<Preset[]>([]);
  const [presetId, setPresetId] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [setupError, setSetupError] = useState<unknown>(null);
  const [error, setError] = useState<unknown>(null);
  const [creating, setCreating] = useState(false);
  const [appearanceKey, setAppearanceKey] = useState(0);
  const nameRef = useRef<HTMLInputElement>(null);
  const setupGeneration = useRef(0);

  const setUp = useCallback(async () => {
    const mine = ++setupGeneration.current;
    setReady(false);
    setSetupError(null);
    try {
      const [settings, list] = await Promise.all([loadSettings(), listPresets()]);
      if (mine !== setupGeneration.current) return;
      setLocation((current) => (current.trim() === "" ? settings.workDir : current));
      setPresets(list);
      setPresetId((current) => (list.some((p) => p.id === current) ? current : (list[0]?.id ?? null)));
      setReady(true);
    } catch (cause) {
      if (mine === setupGeneration.current) setSetupError(cause);
    }
  }, []);

  // Before the opened dialog is painted, so nothing typed into it can come before its reset; the date
  // and the text shown for it are reset together, so the field never shows a date it will not use.
  useLayoutEffect(() => {
    if (!open) return;
    const today = todayIsoDate();
    setName("");
    setDate(today);
    setDateText(formatDateInput(today, lang));
    setDateLeft(false);
    setOrganization("flat");
    setColor("auto");
    setIcon("auto");
    setAppearanceKey((k) => k + 1);
    setError(null);
    setTypingLocation(false);
    void setUp();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the language is read at each opening only
  }, [open, setUp]);

  // Why Create Project waits on the date, with the forms the field reads (today's date as the example).
  const exampleDay = todayIsoDate();
  const dateHint =
    date === "" && dateLeft
      ? t(dateText.trim() === "" ? "np.dateNeeded" : "np.dateUnreadable", { example: formatDateInput(exampleDay, lang), iso: exampleDay })
      : null;
  const preset = presets.find((p) => p.id === presetId) ?? null;
  const canCreate =
    ready && name.trim() !== "" && location.trim() !== "" && date !== "" && preset !== null && !creating;

  const create = async () => {
    if (!canCreate || !preset) return;
    setCreating(true);
    setError(null);
    try {
      await createProject({
        name: name.trim(),
        shootDate: date,
        presetId: preset.id,
        parentDir: location.trim(),
        lang,
        appearanceColor: color,
        appearanceIcon: icon,
        ingestOrganization: organization,
      });
      writeLocal(kLocalKeys.lastParentDir, location.trim());
      created();
      close();
    } catch (cause) {
      setError(cause);
      failed();
    } finally {
      setCreating(false);
    }
  };

  const takeLocation = (chosen: string) => {
    setLocation(chosen);
    writeLocal(kLocalKeys.lastParentDir, chosen);
  };

  const browse = async () => {
    setTypingLocation(false);
    try {
      const chosen = await chooseDirectory();
      if (chosen) takeLocation(chosen);
    } catch (cause) {
      if (isNoDialogError(cause)) setTypingLocation(true);
      else setError(cause);
    }
  };

  const finishTyping = (chosen: string | null) => {
    if (chosen !== null) takeLocation(chosen);
    setTypingLocation(false);
    browseRef.current?.focus();
  };

  const look = projectAppearance({ kind: preset?.kind, appearanceColor: color, appearanceIcon: icon });
  const rootName = renderRootTemplate(preset?.rootTemplate ?? "{日期}_{项目名}", date || "····-··-··", safeName(name));

  return (
    <PageDialog open={open} onClose={close} busy={creating} labelledBy="new-project-title" initialFocus={nameRef} className="new-project-dialog">
      <h2 id="new-project-title" className="modal-title new-project-title">
        {t("np.title")}
      </h2>
      {error !== null && (
        <p className="dialog-error" role="alert">
          {formatError(error, t)}
        </p>
      )}
      {setupError !== null && (
        <div className="dialog-error setup-error" role="alert">
          <span>{formatError(setupError, t)}</span>
          <button type="button" className="btn btn-small" onClick={() => void setUp()}>
            <RefreshCw />
            {t("ingest.retrySetup")}
          </button>
        </div>
      )}
      <div className="new-project-columns">
        <div className="new-project-form">
          <label className="form-field">
            <span className="form-label">{t("np.name")}</span>
            <input
              ref={nameRef}
              className="field"
              value={name}
              placeholder={t("np.namePh")}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={(event) => {
                if (isCommitEnter(event)) {
                  event.preventDefault();
                  void create();
                }
              }}
            />
          </label>
          <div className="form-field">
            <label className="form-label" htmlFor="np-date">
              {t("np.date")}
            </label>
            <input
              id="np-date"
              className={dateHint ? "field is-invalid" : "field"}
              type="text"
              inputMode="numeric"
              value={dateText}
              aria-invalid={date === "" ? true : undefined}
              aria-describedby={dateHint ? "np-date-hint" : undefined}
              onChange={(event) => {
                setDateText(event.target.value);
                setDate(parseDateInput(event.target.value, lang) ?? "");
              }}
              onBlur={() => {
                setDateLeft(true);
                if (date !== "") setDateText(formatDateInput(date, lang));
              }}
            />
            {dateHint && (
              <span id="np-date-hint" className="field-error" role="alert">
                {dateHint}
              </span>
            )}
          </div>
          <div className="form-field">
            <span className="form-label" id="np-location-label">
              {t("np.location")}
            </span>
            <div className="location-row">
              <input
                className="field"
                readOnly
                value={location}
                placeholder={t("np.locationPh")}
                aria-labelledby="np-location-label"
                title={location || undefined}
              />
              <button ref={browseRef} type="button" className="btn" aria-expanded={typingLocation || undefined} onClick={() => void browse()}>
                <FolderOpen />
                {t("np.browse")}
              </button>
            </div>
            {typingLocation && (
              <FolderPathField name={t("np.location")} initial={location} onUse={finishTyping} onCancel={() => finishTyping(null)} />
            )}
          </div>
          <div className="form-field">
            <span className="form-label">{t("np.ingestOrganization")}</span>
            <SegmentedControl<Organization>
              label={t("np.ingestOrganization")}
              options={[
                { value: "flat", label: t("np.ingestOrganizationFlat") },
                { value: "rolls", label: t("np.ingestOrganizationRolls") },
              ]}
              value={organization}
              onChange={setOrganization}
              equalSegments
              thumbMode="equal-translate"
              className="organization-picker"
            />
            <span className="form-hint">
              {t(organization === "flat" ? "np.ingestOrganizationFlatHint" : "np.ingestOrganizationRollsHint")}
            </span>
          </div>
          <div className="form-field">
            <span className="form-label" id="np-preset-label">
              {t("np.preset")}
            </span>
            <div className="preset-chips" role="radiogroup" aria-labelledby="np-preset-label">
              {presets.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  role="radio"
                  aria-checked={p.id === presetId}
                  tabIndex={p.id === presetId ? 0 : -1}
                  className={`preset-chip${p.id === presetId ? " is-selected" : ""}${p.builtin ? " is-builtin" : " is-user"}`}
                  onClick={() => setPresetId(p.id)}
                  onKeyDown={(event) =>
                    radioKey(
                      presets.map((x) => x.id),
                      presetId ?? "",
                      (id) => setPresetId(id),
                      event,
                    )
                  }
                >
                  {localizedName(p, lang)}
                </button>
              ))}
            </div>
          </div>
          <Disclosure key={appearanceKey} title={t("np.appearance")} trailing={t("np.appearanceHint")} className="appearance-disclosure">
            <div className="appearance-body">
              <span className="appearance-preview" style={{ background: look.background, boxShadow: look.shadow }}>
                <ProjectAppearanceIcon icon={look.shownIcon} size={22} />
              </span>
              <div className="appearance-choices">
                <span className="form-label" id="np-color-label">
                  {t("np.appearanceColor")}
                </span>
                <div className="swatches" role="radiogroup" aria-labelledby="np-color-label">
                  {kAppearanceColors.map((c) => {
                    const swatch = projectAppearance({ kind: preset?.kind, appearanceColor: c });
                    return (
                      <button
                        key={c}
                        type="button"
                        role="radio"
                        aria-checked={c === color}
                        aria-label={c === "auto" ? t("np.appearanceAuto") : t(`appearance.color.${c}`)}
                        title={c === "auto" ? t("np.appearanceAuto") : t(`appearance.color.${c}`)}
                        tabIndex={c === color ? 0 : -1}
                        className={`swatch${c === color ? " is-selected" : ""}`}
                        style={{ background: swatch.background }}
                        onClick={() => setColor(c)}
                        onKeyDown={(event) => radioKey(kAppearanceColors, color, setColor, event)}
                      />
                    );
                  })}
                </div>
                <span className="form-label" id="np-icon-label">
                  {t("np.appearanceIcon")}
                </span>
                <div className="icon-choices" role="radiogroup" aria-labelledby="np-icon-label">
                  {kAppearanceIcons.map((i) => (
                    <button
                      key={i}
                      type="button"
                      role="radio"
                      aria-checked={i === icon}
                      aria-label={i === "auto" ? t("np.appearanceAuto") : t(`appearance.icon.${i}`)}
                      title={i === "auto" ? t("np.appearanceAuto") : t(`appearance.icon.${i}`)}
                      tabIndex={i === icon ? 0 : -1}
                      className={`icon-choice${i === icon ? " is-selected" : ""}`}
                      onClick={() => setIcon(i)}
                      onKeyDown={(event) => radioKey(kAppearanceIcons, icon, setIcon, event)}
                    >
                      <ProjectAppearanceIcon icon={i} size={16} />
                    </button>
                  ))}
                </div>
              </div>
            </div>
          </Disclosure>
        </div>
        <aside className="new-project-preview" aria-label={t("np.preview")}>
          <h3 className="preview-title">{t("np.preview")}</h3>
          {/* The tree scrolls when long; a keyboard user reaches it to scroll it. */}
          <div className="preview-box" tabIndex={0} role="group" aria-label={t("np.preview")}>
            <div className="preview-root">
              <FolderRoot size={15} />
              <span>{rootName}</span>
            </div>
            {preset && (
              <PresetTreePreview
                nodes={preset.tree}
                lang={lang}
                depth={1}
                sampleSlot={presetSampleSlot(preset.defaultSlots[0], t)}
                sampleRoll="R01"
                organization={organization}
              />
            )}
          </div>
        </aside>
      </div>
      <div className="modal-actions">
        <button type="button" className="btn" disabled={creating} onClick={close}>
          {t("np.cancel")}
        </button>
        <button type="button" className="btn btn-primary" disabled={!canCreate} onClick={() => void create()}>
          {creating ? t("np.creating") : t("np.create")}
        </button>
      </div>
    </PageDialog>
  );
}
