import { Languages } from "lucide-react";
import { SegmentedControl } from "../components/SegmentedControl";
import { useI18n, setLang } from "../i18n/langStore";
import { languageOptions, type Lang } from "../i18n/languages";
import "./settings/settings.css";

export default function Settings() {
  const { t, lang } = useI18n();
  return (
    <div className="settings-page">
      <header className="page-head">
        <div>
          <h1 className="page-title">{t("set.title")}</h1>
          <p className="page-sub">{t("set.sub")}</p>
        </div>
      </header>

      <section className="panel settings-panel" aria-labelledby="settings-language">
        <h2 id="settings-language" className="settings-panel-title">
          <Languages size={16} />
          {t("set.language")}
        </h2>
        <div className="settings-row">
          <span className="settings-label">{t("set.language")}</span>
          <SegmentedControl<Lang>
            label={t("set.language")}
            options={languageOptions}
            value={lang}
            onChange={setLang}
            equalSegments
            thumbMode="equal-translate"
            className="language-picker"
          />
        </div>
      </section>
    </div>
  );
}
