import {
  Bell,
  Check,
  FolderCog,
  Info,
  Languages,
  MessageSquare,
  RefreshCw,
  ScanSearch,
  ShieldCheck,
  Shuffle,
  TriangleAlert,
  Unplug,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { formatError, isNoDialogError } from "../app/formatError";
import { beginUsageConsentChange, finishUsageConsentChange } from "../app/usageConsent";
import { Disclosure } from "../components/Disclosure";
import { SegmentedControl } from "../components/SegmentedControl";
import { SettingRow } from "../components/SettingRow";
import { SettingSwitch } from "../components/SettingSwitch";
import { Spinner } from "../components/Spinner";
import { Tooltip } from "../components/Tooltip";
import { setLang, useI18n } from "../i18n/langStore";
import { useConnection } from "../ipc/stores/connectionStore";
import { languageOptions, type Lang } from "../i18n/languages";
import { isDesktopShell } from "../ipc/core";
import { appVersion } from "../ipc/plugins/app";
import { chooseDirectory } from "../ipc/plugins/dialog";
import {
  buildFeedbackUrl,
  kCloudSyncGuideUrl,
  kGuidesUrl,
  kNasGuideUrl,
  kWebsiteUrl,
  openFeedbackUrl,
  openHelpUrl,
  platformName,
} from "../ipc/plugins/opener";
import type { UpdateCheckResult, UpdateInstallEvent } from "../ipc/types";
import { isStaleUpdate, updateClient, updateErrorCode, type UpdateErrorCode } from "../ipc/update";
import { kInterfaceVersion } from "../lib/interfaceVersion";
import { boundaryToClock, clockTo12h } from "../settings/boundary";
import { kSessionKeys, kWindowEvents } from "../settings/keys";
import {
  defaultSettings,
  loadSettings,
  saveSettings,
  type AppSettings,
  type MediaScope,
  type VerifyMode,
} from "../settings/settings";
import { MediaExtensionFields } from "./settings/MediaExtensionFields";
import { NotificationPermissionRow } from "./settings/NotificationPermissionRow";
import { createSettingsSaver } from "./settings/settingsSaver";
import { DirectorySettingRow, SettingsPanel, type DirectoryKey, type HelpPage } from "./settings/SettingsParts";
import { SettingsVersionRow } from "./settings/SettingsVersionRow";
import { ShootDayBoundaryInput } from "./settings/ShootDayBoundaryInput";
import { acceptInstallEvent, offeredVersion, updateRowView, type UpdateAction } from "./settings/updateRow";
import "./settings/settings.css";

export { SettingsVersionRow } from "./settings/SettingsVersionRow";
export { ShootDayBoundaryInput, shootDayBoundaryInputWidth } from "./settings/ShootDayBoundaryInput";

const kSavedFlashMs = 1500;
const kHelpUrls: Record<HelpPage, string> = {
  website: kWebsiteUrl,
  guides: kGuidesUrl,
  nas: kNasGuideUrl,
  baidu: kCloudSyncGuideUrl,
};
const kUsageParagraphs = [
  "set.usageDataFields",
  "set.usageDataSuccessOnly",
  "set.usageDataLocalCount",
  "set.usageDataExcluded",
  "set.usageDataTransport",
  "set.usageDataSeparateConsent",
  "set.usageDataEndpointOff",
];

// The banner keeps what went wrong rather than its text, so it follows a change of language.
type Message = { key: string; retry?: boolean } | { error: unknown } | null;

function prefersReducedMotion(): boolean {
  return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

export default function Settings() {
  const { t, lang } = useI18n();
  const [settings, setSettings] = useState<AppSettings>(defaultSettings);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(true);
  const [message, setMessage] = useState<Message>(null);
  // The folder setting whose path is being typed, where the program has no folder dialog.
  const [typing, setTyping] = useState<DirectoryKey | null>(null);
  const typedPath = (key: DirectoryKey) => ({
    typing: typing === key,
    acceptTyped: (setting: DirectoryKey, path: string) => change(setting, path),
    stopTyping: () => setTyping(null),
  });
  const [savedFlash, setSavedFlash] = useState(0);
  const [version, setVersion] = useState(kInterfaceVersion);
  const [updateResult, setUpdateResult] = useState<UpdateCheckResult | null>(
    () => updateClient.lastUpdateResult() ?? null,
  );
  const [updateAction, setUpdateAction] = useState<UpdateAction>("idle");
  const [installEvent, setInstallEvent] = useState<UpdateInstallEvent | null>(null);
  const [updateError, setUpdateError] = useState<UpdateErrorCode | null>(null);
  const mounted = useRef(true);
  const updateSectionRef = useRef<HTMLDivElement>(null);

  const saver = useMemo(
    () =>
      createSettingsSaver({
        save: saveSettings,
        display: (next) => mounted.current && setSettings(next),
        saved: () => mounted.current && setSavedFlash((n) => n + 1),
        failed: () => {
          if (!mounted.current) return;
          setSavedFlash(0);
          setMessage({ key: "set.saveFailed" });
        },
        beginConsent: beginUsageConsentChange,
        finishConsent: finishUsageConsentChange,
      }),
    [],
  );

  // While the program does not answer, nothing here can be read or saved: the page says so
  // rather than showing empty settings, and reads them again once the program answers.
  const connection = useConnection();
  const gone = connection !== "connected";

  const load = useCallback(async () => {
    setLoaded(false);
    setLoading(true);
    setMessage(null);
    try {
      const read = await loadSettings();
      if (!mounted.current) return;
      saver.loaded(read);
      setSettings(read);
      setLoaded(true);
    } catch {
      if (mounted.current) setMessage({ key: "set.loadFailed", retry: true });
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [saver]);

  // Settings that could not be read while the program was gone are read once it answers again.
  useEffect(() => {
    if (!gone && !loaded && !loading) void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the program's return asks again
  }, [gone]);

  useEffect(() => {
    mounted.current = true;
    void load();
    if (isDesktopShell()) {
      appVersion().then(
        (shown) => mounted.current && typeof shown === "string" && shown !== "" && setVersion(shown),
        () => undefined,
      );
    }
    return () => {
      mounted.current = false;
    };
  }, [load]);

  useEffect(() => {
    if (savedFlash === 0) return;
    const timer = setTimeout(() => setSavedFlash(0), kSavedFlashMs);
    return () => clearTimeout(timer);
  }, [savedFlash]);

  // The update notice sends the user here to read about a new version: bring that row into view,
  // at once, so that no later frame takes the focus from a user already at work on the page.
  useEffect(() => {
    const focusUpdateSection = () => {
      let wanted: string | null = null;
      try {
        wanted = sessionStorage.getItem(kSessionKeys.settingsFocus);
        if (wanted === "app-update") sessionStorage.removeItem(kSessionKeys.settingsFocus);
      } catch {
        return;
      }
      if (wanted !== "app-update") return;
      const section = updateSectionRef.current;
      if (!section) return;
      section.focus({ preventScroll: true });
      section.scrollIntoView({ block: "center", behavior: prefersReducedMotion() ? "auto" : "smooth" });
    };
    focusUpdateSection();
    window.addEventListener(kWindowEvents.focusAppUpdate, focusUpdateSection);
    return () => {
      window.removeEventListener(kWindowEvents.focusAppUpdate, focusUpdateSection);
    };
  }, []);

  const change = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
    setMessage(null);
    void saver.change(key, value);
  };

  const choosePath = async (key: DirectoryKey) => {
    setTyping(null);
    try {
      const path = await chooseDirectory();
      if (path) change(key, path);
    } catch (error) {
      if (!mounted.current) return;
      if (isNoDialogError(error)) setTyping(key);
      else setMessage({ error });
    }
  };

  const openHelp = async (page: HelpPage) => {
    setMessage(null);
    try {
      await openHelpUrl(kHelpUrls[page]);
    } catch {
      if (mounted.current) setMessage({ key: "set.helpOpenFailed" });
    }
  };

  const openFeedback = async () => {
    setMessage(null);
    const url = buildFeedbackUrl({
      title: t("set.feedbackIssueTitle"),
      body: t("set.feedbackIssueBody", { version, system: platformName(navigator.platform) }),
    });
    try {
      await openFeedbackUrl(url);
    } catch {
      if (mounted.current) setMessage({ key: "set.feedbackOpenFailed" });
    }
  };

  const checkUpdate = async () => {
    setUpdateAction("checking");
    setUpdateError(null);
    try {
      const answer = await updateClient.checkForUpdate();
      if (!mounted.current) return;
      setUpdateResult(answer);
      setInstallEvent(null);
    } catch (error) {
      if (!mounted.current) return;
      setUpdateResult(null);
      setUpdateError(updateErrorCode(error));
    } finally {
      if (mounted.current) setUpdateAction("idle");
    }
  };

  const installUpdate = async (expectedVersion: string) => {
    setUpdateAction("installing");
    setUpdateError(null);
    setInstallEvent(null);
    try {
      await updateClient.installUpdate(expectedVersion, (event) =>
        setInstallEvent((previous) => (acceptInstallEvent(previous, event) ? event : previous)),
      );
      // The program restarts into the new version; the row stays busy until then.
    } catch (error) {
      if (!mounted.current) return;
      const code = updateErrorCode(error);
      setUpdateError(code);
      if (isStaleUpdate(code)) setUpdateResult(null);
      setUpdateAction("idle");
    }
  };

  const updateView = updateRowView(
    { result: updateResult, action: updateAction, event: installEvent, error: updateError },
    t,
  );
  const onUpdateAction = () => {
    if (updateAction !== "idle") return;
    const offered = offeredVersion(updateResult);
    if (offered) void installUpdate(offered);
    else void checkUpdate();
  };

  const boundaryText = clockTo12h(boundaryToClock(settings.shootDayBoundaryMinutes));
  const messageText =
    message === null ? "" : "key" in message ? t(message.key) : formatError(message.error, t);
  const verifyOptions: { value: VerifyMode; label: string }[] = [
    { value: "none", label: t("set.verifyNone") },
    { value: "quick", label: t("set.verifyFast") },
    { value: "full", label: t("set.verifyFull") },
  ];
  const scopeOptions: { value: MediaScope; label: string }[] = [
    { value: "all", label: t("scope.all") },
    { value: "media", label: t("scope.media") },
    { value: "photo", label: t("scope.photo") },
    { value: "photoVideo", label: t("scope.photoVideo") },
  ];

  return (
    <div className="settings-page">
      <header className="page-head">
        <div>
          <h1 className="page-title">{t("set.title")}</h1>
          <p className="page-sub">{t("set.sub")}</p>
        </div>
        <div className="settings-state" aria-live="polite">
          {loading && (
            <span className="settings-loading">
              <Spinner />
              {t("set.loading")}
            </span>
          )}
          {savedFlash > 0 && (
            <span className="saved-flash">
              <Check size={14} />
              {t("presets.saved")}
            </span>
          )}
        </div>
      </header>

      {gone ? (
        <div id="settings-load-error" className="banner banner-error" role="alert">
          <Unplug />
          <span className="banner-text">{t(connection === "replaced" ? "error.pageReplaced" : "set.programGone")}</span>
        </div>
      ) : message && (
        <div id="settings-load-error" className="banner banner-error" role="alert">
          <TriangleAlert />
          <span className="banner-text">{messageText}</span>
          {"retry" in message && message.retry && (
            <button type="button" className="btn btn-small" onClick={() => void load()}>
              <RefreshCw />
              {t("set.retryLoad")}
            </button>
          )}
        </div>
      )}

      <fieldset
        className="settings-body"
        disabled={!loaded || gone}
        aria-busy={loading}
        aria-describedby={message || gone ? "settings-load-error" : undefined}
      >
        <SettingsPanel title={t("set.paths")} icon={<FolderCog size={15} />}>
          <DirectorySettingRow label={t("set.workDisk")} setting="workDir" value={settings.workDir} choosePath={choosePath} openHelp={openHelp} {...typedPath("workDir")} />
          <DirectorySettingRow label={t("set.backupDisk")} setting="backupDir" value={settings.backupDir} choosePath={choosePath} openHelp={openHelp} {...typedPath("backupDir")} />
          <DirectorySettingRow label={t("set.nasPath")} setting="nasDir" value={settings.nasDir} choosePath={choosePath} openHelp={openHelp} {...typedPath("nasDir")} />
          <DirectorySettingRow label={t("set.baiduFolder")} setting="baiduDir" value={settings.baiduDir} choosePath={choosePath} openHelp={openHelp} {...typedPath("baiduDir")} />
        </SettingsPanel>

        <SettingsPanel title={t("set.copyVerify")} icon={<ShieldCheck size={15} />}>
          <SettingRow
            label={t("set.verifyLevel")}
            tip={[t("set.verifyTipNone"), t("set.verifyTipFast"), t("set.verifyTipFull")]}
          >
            <SegmentedControl<VerifyMode>
              label={t("set.verifyLevel")}
              options={verifyOptions}
              value={settings.verify}
              onChange={(value) => change("verify", value)}
              disabled={!loaded}
            />
          </SettingRow>
          <SettingRow label={t("set.dualBackup")}>
            <SettingSwitch on={settings.dualBackup} onChange={(on) => change("dualBackup", on)} label={t("set.dualBackup")} />
          </SettingRow>
          <SettingRow label={t("set.autoEject")}>
            <SettingSwitch on={settings.autoEject} onChange={(on) => change("autoEject", on)} label={t("set.autoEject")} />
          </SettingRow>
          <SettingRow
            label={t("set.mediaScope")}
            hint={t("set.mediaScopeHint")}
            tip={[t("set.mediaScopeTipAll"), t("set.mediaScopeTipFiltered")]}
          >
            <SegmentedControl<MediaScope>
              label={t("set.mediaScope")}
              options={scopeOptions}
              value={settings.mediaScope}
              onChange={(value) => change("mediaScope", value)}
              disabled={!loaded}
            />
          </SettingRow>
          <SettingRow label={t("set.dayBoundary")} hint={t("set.dayBoundaryHint", { time: boundaryText })}>
            <ShootDayBoundaryInput
              value={settings.shootDayBoundaryMinutes}
              label={t("set.dayBoundary")}
              onValueChange={(minutes) => change("shootDayBoundaryMinutes", minutes)}
            />
          </SettingRow>
        </SettingsPanel>

        <SettingsPanel title={t("set.mediaRecognition")} icon={<ScanSearch size={15} />}>
          <p className="settings-intro">
            {t("set.mediaRecognitionHint")}
            <Tooltip
              content={[t("set.mediaRecognitionTipFormat"), t("set.mediaRecognitionTipEmpty"), t("set.mediaRecognitionTipBehavior")]}
              ariaLabel={`${t("set.mediaRecognition")} — ${t("common.moreInfo")}`}
            />
          </p>
          <MediaExtensionFields stored={settings.mediaExtensions} save={(map) => change("mediaExtensions", map)} />
        </SettingsPanel>

        <SettingsPanel title={t("set.transferStrategy")} icon={<Shuffle size={15} />}>
          <div data-transfer-strategy="lockstep">
            <SettingRow label={t("set.transferMode")} hint={t("set.transferLockstepHint")}>
              <span className="strategy-tag">{t("set.transferLockstep")}</span>
            </SettingRow>
            <p className="settings-note">{t("set.transferFailureHint")}</p>
          </div>
        </SettingsPanel>

        <SettingsPanel title={t("set.language")} icon={<Languages size={15} />}>
          <SettingRow label={t("set.language")}>
            <SegmentedControl<Lang>
              label={t("set.language")}
              options={languageOptions}
              value={lang}
              onChange={setLang}
              equalSegments
              thumbMode="equal-translate"
              className="language-picker"
              disabled={!loaded}
            />
          </SettingRow>
        </SettingsPanel>

        <SettingsPanel title={t("set.notify")} icon={<Bell size={15} />}>
          <SettingRow label={t("set.notifyDone")}>
            <SettingSwitch on={settings.notifyDone} onChange={(on) => change("notifyDone", on)} label={t("set.notifyDone")} />
          </SettingRow>
          <SettingRow label={t("set.notifySuccess")}>
            <SettingSwitch
              on={settings.notifySuccess}
              onChange={(on) => change("notifySuccess", on)}
              label={t("set.notifySuccess")}
              disabled={!settings.notifyDone}
            />
          </SettingRow>
          <SettingRow label={t("set.notifyFailure")}>
            <SettingSwitch
              on={settings.notifyFailure}
              onChange={(on) => change("notifyFailure", on)}
              label={t("set.notifyFailure")}
              disabled={!settings.notifyDone}
            />
          </SettingRow>
          {isDesktopShell() && loaded && settings.notifyDone && <NotificationPermissionRow />}
          <SettingRow label={t("set.sound")}>
            <SettingSwitch on={settings.sound} onChange={(on) => change("sound", on)} label={t("set.sound")} />
          </SettingRow>
        </SettingsPanel>

        <SettingsPanel title={t("set.usageData")} icon={<MessageSquare size={15} />}>
          <SettingRow label={t("set.usageDataToggle")} hint={t("set.usageDataSuccessOnly")}>
            <SettingSwitch
              on={settings.usageAnalytics}
              onChange={(on) => change("usageAnalytics", on)}
              label={t("set.usageDataToggle")}
            />
          </SettingRow>
          <Disclosure title={t("set.usageDataDetails")} className="usage-details">
            {kUsageParagraphs.map((key) => (
              <p key={key}>{t(key)}</p>
            ))}
          </Disclosure>
        </SettingsPanel>

        <div className="settings-section-focus" data-settings-section="app-update" tabIndex={-1} ref={updateSectionRef}>
          <SettingsPanel title={t("set.about")} icon={<Info size={15} />}>
            <p className="settings-intro">{t("set.audience")}</p>
            <SettingRow label={t("set.website")} hint={t("set.websiteHint")}>
              <button type="button" className="btn btn-small" onClick={() => void openHelp("website")}>
                {t("set.websiteAction")}
              </button>
            </SettingRow>
            <SettingRow label={t("set.guides")} hint={t("set.guidesHint")}>
              <button type="button" className="btn btn-small" onClick={() => void openHelp("guides")}>
                {t("set.guideAction")}
              </button>
            </SettingRow>
            <SettingsVersionRow
              label={t("set.version")}
              versionHint={`凯林 Kelvarin v${version}`}
              statusText={updateView.statusText}
              statusRole={updateView.statusRole as "alert" | "status"}
              statusTone={updateView.tone}
              body={updateResult?.body}
              available={updateView.available}
              action={updateAction}
              buttonLabel={updateView.buttonLabel}
              onAction={onUpdateAction}
            />
            <SettingRow label={t("set.autoUpdate")} hint={t("set.autoUpdateHint")}>
              <SettingSwitch on={settings.autoUpdate} onChange={(on) => change("autoUpdate", on)} label={t("set.autoUpdate")} />
            </SettingRow>
            <SettingRow label={t("set.feedback")} hint={t("set.feedbackHint")}>
              <button type="button" className="btn btn-small" onClick={() => void openFeedback()}>
                {t("set.feedbackAction")}
              </button>
            </SettingRow>
          </SettingsPanel>
        </div>
      </fieldset>
    </div>
  );
}
