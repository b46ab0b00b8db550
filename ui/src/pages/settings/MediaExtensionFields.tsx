import { RotateCcw } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { useI18n } from "../../i18n/langStore";
import type { MediaKind } from "../../ipc/types";
import { isCommitEnter } from "../../lib/textInputKeyboard";
import {
  checkExtensionMap,
  formatExtensions,
  kBuiltinExtensions,
  kMediaKinds,
  parseExtensionText,
  type ExtensionIssue,
  type ExtensionMap,
} from "../../settings/extensions";

const kPlaceholders: Record<MediaKind, string> = {
  video: ".mp4, .mov, .mxf",
  photo: ".jpg, .arw, .cr3",
  audio: ".wav, .mp3, .m4a",
};

const kIssueKeys: Record<string, string> = {
  duplicate: "set.mediaExtensionsDuplicate",
  reserved: "set.mediaExtensionsReserved",
  tooMany: "set.mediaExtensionsTooMany",
};

type PerMedium<T> = Record<MediaKind, T>;
const formatAll = (map: ExtensionMap): PerMedium<string> => ({
  video: formatExtensions(map.video),
  photo: formatExtensions(map.photo),
  audio: formatExtensions(map.audio),
});
const noIssues: PerMedium<ExtensionIssue | null> = { video: null, photo: null, audio: null };

// One field per medium. A field is checked and stored when it is left; a bad list stays in the
// field with its reason under it and nothing is stored.
export function MediaExtensionFields({
  stored,
  save,
}: {
  stored: ExtensionMap;
  save: (map: ExtensionMap) => void;
}) {
  const { t } = useI18n();
  const [texts, setTexts] = useState(() => formatAll(stored));
  const [issues, setIssues] = useState(noIssues);
  const storedKey = JSON.stringify(stored);

  useEffect(() => {
    setTexts(formatAll(stored));
    setIssues(noIssues);
    // Only a change of the stored lists re-formats the fields, not a new object of equal lists.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [storedKey]);

  const setIssue = (medium: MediaKind, issue: ExtensionIssue | null) =>
    setIssues((current) => ({ ...current, [medium]: issue }));

  const commit = (medium: MediaKind) => {
    const parsed = parseExtensionText(texts[medium]);
    if (!parsed.ok) return setIssue(medium, parsed.issue);
    const map = { ...stored, [medium]: parsed.value };
    const issue = checkExtensionMap(map);
    if (issue) return setIssue(medium, issue);
    setIssue(medium, null);
    setTexts((current) => ({ ...current, [medium]: formatExtensions(parsed.value) }));
    save(map);
  };

  const onKeyDown = (medium: MediaKind) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (isCommitEnter(event)) event.currentTarget.blur();
    else if (event.key === "Escape") {
      event.preventDefault();
      setTexts((current) => ({ ...current, [medium]: formatExtensions(stored[medium]) }));
      setIssue(medium, null);
    }
  };

  const reset = () => {
    setIssues(noIssues);
    setTexts(formatAll(kBuiltinExtensions));
    save(kBuiltinExtensions);
  };

  return (
    <div className="extension-fields">
      {kMediaKinds.map((medium) => {
        const issue = issues[medium];
        const id = `media-extensions-${medium}`;
        return (
          <div key={medium} className="extension-field">
            <label htmlFor={id} className={`extension-label media-${medium}`}>
              <span className="media-dot" aria-hidden="true" />
              {t(`media.${medium}`)}
            </label>
            <div className="extension-input">
              <input
                id={id}
                className={`field${issue ? " is-invalid" : ""}`}
                value={texts[medium]}
                placeholder={kPlaceholders[medium]}
                spellCheck={false}
                autoComplete="off"
                aria-invalid={issue ? true : undefined}
                aria-describedby={issue ? `${id}-error` : undefined}
                onChange={(event) => {
                  const value = event.target.value;
                  setTexts((current) => ({ ...current, [medium]: value }));
                  setIssue(medium, null);
                }}
                onKeyDown={onKeyDown(medium)}
                onBlur={() => commit(medium)}
              />
              {issue && (
                <span id={`${id}-error`} className="field-error" role="alert">
                  {t(kIssueKeys[issue.code] ?? "set.mediaExtensionsInvalid", { ext: issue.extension })}
                </span>
              )}
            </div>
          </div>
        );
      })}
      <div className="extension-actions">
        <button type="button" className="btn btn-ghost btn-small" onClick={reset}>
          <RotateCcw />
          {t("set.mediaExtensionsReset")}
        </button>
      </div>
    </div>
  );
}
