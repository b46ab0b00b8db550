import { FolderCheck } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { errorText, formatError } from "../../app/formatError";
import { useI18n } from "../../i18n/langStore";
import { checkTypedFolder } from "../../ipc/plugins/dialog";
import { closeOnEscape } from "../FolderPathField";

// The program's refusal of a typed folder that names an existing plain file: every other rule of
// a picked path (absolute, no dot segment, present, no link) held, so the file is a fine source.
const kNamesAFile = "所选路径不是文件夹:";

// Checks one typed source with the program and answers the path in the form it will be kept.
export async function checkTypedSource(path: string, folderOnly: boolean): Promise<string> {
  try {
    return await checkTypedFolder(path);
  } catch (cause) {
    const text = errorText(cause);
    if (!folderOnly && text.startsWith(kNamesAFile)) return text.slice(kNamesAFile.length);
    throw cause;
  }
}

// Where the program has no file dialog the sources are typed, one path a line. Every line is
// checked by the program before any is added, so a mistyped path never joins the list; the first
// refusal names its line and the field keeps the text for mending.
export function SourcePathsField({
  folderOnly,
  onUse,
  onCancel,
}: {
  folderOnly: boolean;
  onUse: (paths: string[]) => void;
  onCancel: () => void;
}) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<{ line: string; cause: unknown } | null>(null);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const live = useRef(true);

  useEffect(() => {
    inputRef.current?.focus();
    return () => {
      live.current = false;
    };
  }, []);

  const lines = text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    event.stopPropagation();
    if (checking || lines.length === 0) return;
    setChecking(true);
    setError(null);
    const checked: string[] = [];
    try {
      for (const line of lines) {
        try {
          checked.push(await checkTypedSource(line, folderOnly));
        } catch (cause) {
          if (live.current) {
            setError({ line, cause });
            inputRef.current?.focus();
          }
          return;
        }
      }
      if (live.current) onUse(checked);
    } finally {
      if (live.current) setChecking(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (closeOnEscape(event, onCancel)) return;
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      void submit(event as unknown as FormEvent);
    }
  };

  const label = t(folderOnly ? "transfer.typeFolders" : "transfer.typeSources");
  return (
    <form className="folder-path-field transfer-typed-sources" onSubmit={(event) => void submit(event)} onKeyDown={onKeyDown} noValidate>
      <p className="folder-path-note">{t("transfer.typeNote")}</p>
      <div className="folder-path-row">
        <textarea
          ref={inputRef}
          className="field folder-path-input"
          rows={3}
          value={text}
          onChange={(event) => setText(event.target.value)}
          aria-label={label}
          aria-invalid={error !== null || undefined}
          aria-describedby={error !== null ? "transfer-typed-sources-error" : undefined}
          placeholder={"/media/…\n/home/…"}
          spellCheck={false}
          autoCapitalize="off"
          autoComplete="off"
        />
        <button type="submit" className="btn btn-primary btn-small" disabled={checking || lines.length === 0}>
          <FolderCheck />
          {checking ? t("folder.checking") : t("transfer.addTyped", { n: lines.length })}
        </button>
        <button type="button" className="btn btn-small" onClick={onCancel}>
          {t("folder.cancel")}
        </button>
      </div>
      {error !== null && (
        <p id="transfer-typed-sources-error" className="folder-path-error" role="alert">
          {error.line}: {formatError(error.cause, t)}
        </p>
      )}
    </form>
  );
}
