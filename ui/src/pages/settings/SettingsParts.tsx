import { BookOpen, FolderOpen } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { FolderPathField } from "../../components/FolderPathField";
import { SettingRow } from "../../components/SettingRow";
import { useI18n } from "../../i18n/langStore";

export function SettingsPanel({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-panel" aria-label={title}>
      <h2 className="settings-panel-title">
        {icon}
        {title}
      </h2>
      <div className="settings-panel-body">{children}</div>
    </section>
  );
}

export type DirectoryKey = "workDir" | "backupDir" | "nasDir" | "baiduDir";
export type HelpPage = "website" | "guides" | "nas" | "baidu";

const kGuides: Partial<Record<DirectoryKey, { page: HelpPage; label: string }>> = {
  nasDir: { page: "nas", label: "set.nasGuide" },
  baiduDir: { page: "baidu", label: "set.baiduGuide" },
};

export function DirectorySettingRow({
  label,
  setting,
  value,
  choosePath,
  openHelp,
  typing = false,
  acceptTyped,
  stopTyping,
}: {
  label: string;
  setting: DirectoryKey;
  value: string;
  choosePath: (key: DirectoryKey) => void;
  openHelp: (page: HelpPage) => void;
  // The path field shown in place of a folder dialog the program does not have.
  typing?: boolean;
  acceptTyped?: (key: DirectoryKey, path: string) => void;
  stopTyping?: () => void;
}) {
  const { t } = useI18n();
  const guide = kGuides[setting];
  const changeRef = useRef<HTMLButtonElement | null>(null);
  const finishTyping = (path: string | null) => {
    if (path !== null) acceptTyped?.(setting, path);
    stopTyping?.();
    changeRef.current?.focus();
  };
  return (
    <>
    <SettingRow
      label={label}
      hint={<span className={value ? "settings-path" : "settings-path is-empty"}>{value || t("set.notSet")}</span>}
      hintTitle={value || undefined}
    >
      {guide && (
        <button
          type="button"
          className="btn btn-ghost btn-small"
          aria-label={`${t("set.guideAction")} · ${t(guide.label)}`}
          onClick={() => openHelp(guide.page)}
        >
          <BookOpen />
          {t("set.guideAction")}
        </button>
      )}
      <button ref={changeRef} type="button" className="btn btn-small" aria-expanded={typing || undefined} onClick={() => choosePath(setting)}>
        <FolderOpen />
        {t("set.change")}
      </button>
    </SettingRow>
    {typing && (
      <FolderPathField name={label} initial={value} onUse={(path) => finishTyping(path)} onCancel={() => finishTyping(null)} />
    )}
    </>
  );
}
