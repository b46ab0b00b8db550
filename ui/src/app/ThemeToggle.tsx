import { Moon, Sun } from "lucide-react";
import { useI18n } from "../i18n/langStore";
import { setMode, toggledMode, useTheme } from "../theme/theme";

export function ThemeToggle() {
  const { t } = useI18n();
  const { mode, applied } = useTheme();
  return (
    <button
      type="button"
      className="theme-toggle"
      title={t("theme.current", { mode: t(`theme.${mode}`) })}
      onClick={() => setMode(toggledMode(applied))}
    >
      {applied === "dark" ? <Sun size={15} /> : <Moon size={15} />}
      <span>{t("sidebar.toggleTheme")}</span>
    </button>
  );
}
