import { FolderCheck } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { formatError } from "../app/formatError";
import { useI18n } from "../i18n/langStore";
import { checkTypedFolder } from "../ipc/plugins/dialog";

// Escape in a typed-path field closes the field first; a dialog around it stays open.
export function closeOnEscape(event: KeyboardEvent, close: () => void): boolean {
  if (event.key !== "Escape") return false;
  event.preventDefault();
  event.stopPropagation();
  event.nativeEvent.stopImmediatePropagation();
  close();
  return true;
}

// Where the program has no folder dialog (it runs without a window), the user types the folder
// instead. The program checks the text as it checks a picked folder; only a path it accepts
// reaches `onUse`, in the form it answered. Escape or Cancel leaves everything as it was.
export function FolderPathField({
  name,
  initial,
  onUse,
  onCancel,
}: {
  name: string;
  initial: string;
  onUse: (path: string) => void;
  onCancel: () => void;
}) {
  const { t } = useI18n();
  const [text, setText] = useState(initial);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const live = useRef(true);

  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
    return () => {
      live.current = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    event.stopPropagation();
    if (checking) return;
    setChecking(true);
    setError(null);
    try {
      const folder = await checkTypedFolder(text.trim());
      if (live.current) onUse(folder);
    } catch (cause) {
      if (live.current) {
        setError(cause);
        inputRef.current?.focus();
      }
    } finally {
      if (live.current) setChecking(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => closeOnEscape(event, onCancel);

  const errorId = `folder-path-error-${name.replace(/\W+/g, "-")}`;
  return (
    <form className="folder-path-field" onSubmit={(event) => void submit(event)} onKeyDown={onKeyDown} noValidate>
      <p className="folder-path-note">{t("folder.typeNote")}</p>
      <div className="folder-path-row">
        <input
          ref={inputRef}
          className="field folder-path-input"
          value={text}
          onChange={(event) => setText(event.target.value)}
          aria-label={t("folder.pathLabel", { name })}
          aria-invalid={error !== null || undefined}
          aria-describedby={error !== null ? errorId : undefined}
          placeholder="/home/…"
          spellCheck={false}
          autoCapitalize="off"
          autoComplete="off"
        />
        <button type="submit" className="btn btn-primary btn-small" disabled={checking || text.trim() === ""}>
          <FolderCheck />
          {checking ? t("folder.checking") : t("folder.use")}
        </button>
        <button type="button" className="btn btn-small" onClick={onCancel}>
          {t("folder.cancel")}
        </button>
      </div>
      {error !== null && (
        <p id={errorId} className="folder-path-error" role="alert">
          {formatError(error, t)}
        </p>
      )}
    </form>
  );
}
