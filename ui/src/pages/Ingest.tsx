import { CreditCard } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { formatError, isNoDialogError, isStalePlanError } from "../app/formatError";
import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { Spinner } from "../components/Spinner";
import { useFocusWish } from "../components/useFocusWish";
import { useI18n } from "../i18n/langStore";
import { startCopy } from "../ipc/commands/copies";
import { chooseDirectory } from "../ipc/plugins/dialog";
import { cardTaskStore, learnCardTask, noteTaskCard } from "../ipc/stores/cardTaskStore";
import { useConnection, useProgramAnswersAgain, useUnknownStateKey } from "../ipc/stores/connectionStore";
import type { TaskSnapshot } from "../ipc/types";
import { useStore } from "../lib/store";
import { kLocalKeys, slotKey } from "../settings/keys";
import { backupSelectionRequired } from "../settings/settings";
import { PageScaffold } from "./PageScaffold";
import { buildCopyRequest, optionsFromSettings, scanKey, type DateMode, type IngestOptions } from "./ingest/copyRequest";
import { Steps } from "./ingest/IngestParts";
import { NotAnsweringCards } from "./ingest/NotAnsweringCards";
import { cameraCards, cardIsTaken, isTerminalTaskState, taskCopiesCard } from "../ipc/stores/taskMerge";
import { copyStartIsBlocked, followedTaskId } from "./ingest/startRules";
import { dropCachedScan, adoptCardEpoch } from "./ingest/planCache";
import { PreviousCopyNotice, type NoticeRecord } from "./ingest/PreviousCopyNotice";
import { SetupView } from "./ingest/SetupView";
import { Done, phaseText, Transfer } from "./ingest/TaskViews";
import { doneTitle } from "./ingest/taskResult";
import { usePlan } from "./ingest/usePlan";
import { useIngestSetup } from "./ingest/useIngestSetup";
import "./ingest/ingest.css";


const kDefaultSlot = "A机";
const kShelfSize = 5;

const readLocal = (key: string) => {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
};
const writeLocal = (key: string, value: string) => {
  try {
    if (value) localStorage.setItem(key, value);
    else localStorage.removeItem(key);
  } catch {
    /* a full or blocked storage only loses the memory */
  }
};

export default function Ingest() {
  const { t, lang } = useI18n();
  const { volumes, tasks, cardRemovalEpoch, taskCards } = useStore(cardTaskStore);
  const connection = useConnection();
  const unknownKey = useUnknownStateKey();
  const [params, setParams] = useSearchParams();
  const { setup, reload } = useIngestSetup();
  useProgramAnswersAgain(() => {
    if (setup.state === "failed") reload();
  });
  const [options, setOptions] = useState<IngestOptions | null>(null);
  const [projectId, setProjectId] = useState(params.get("project") ?? "");
  const [slot, setSlot] = useState("");
  const [dateMode, setDateMode] = useState<DateMode>("projectDay");
  const [customDates, setCustomDates] = useState<string[]>([]);
  const [customUndated, setCustomUndated] = useState(false);
  const [retry, setRetry] = useState(0);
  const [starting, setStarting] = useState(false);
  const [typingBackup, setTypingBackup] = useState(false);
  const [notice, setNotice] = useState<NoticeRecord | null>(null);
  const [acknowledged, setAcknowledged] = useState<string | null>(null);
  const nextStepFocus = useFocusWish();
  const backupButtonRef = useRef<HTMLButtonElement | null>(null);
  const startButtonRef = useRef<HTMLButtonElement | null>(null);
  const spaceWarningRef = useRef<HTMLParagraphElement | null>(null);
  const firstChipRef = useRef<HTMLSpanElement | null>(null);

  const projects = setup.state === "ready" ? setup.projects : [];
  const project = projects.find((p) => p.id === projectId) ?? null;
  useEffect(() => {
    if (setup.state !== "ready") return;
    setOptions(optionsFromSettings(setup.settings, readLocal(kLocalKeys.backupDir)));
    setProjectId((id) => (setup.projects.some((p) => p.id === id) ? id : ""));
  }, [setup]);
  // Another page (or a start) naming a project chooses it; other changes of the address do not.
  const namedProject = params.get("project");
  useEffect(() => {
    if (namedProject) setProjectId(namedProject);
  }, [namedProject]);

  // The card: the one the address names, else the first camera card no copy has taken, else the
  // first camera card.
  const cards = cameraCards(volumes);
  const card =
    cards.find((c) => c.mountPoint === params.get("card")) ?? cards.find((c) => !cardIsTaken(c, tasks, taskCards)) ?? cards[0] ?? null;
  const cardIdentity = card ? [card.mountPoint, card.label, card.totalBytes, card.cardHint ?? ""].join("|") : "";

  const preset = setup.state === "ready" ? setup.presets.find((x) => x.id === project?.presetId) : undefined;
  const slots = useMemo(() => (preset && preset.defaultSlots.length > 0 ? preset.defaultSlots : [kDefaultSlot]), [preset]);
  useEffect(() => {
    const remembered = card ? readLocal(slotKey(card.label, card.totalBytes)) : "";
    setSlot(slots.includes(remembered) ? remembered : slots[0]);
  }, [cardIdentity, slots]);

  const request = useMemo(
    () =>
      buildCopyRequest(
        {
          projectId: project?.id ?? "",
          projectShootDate: typeof project?.shootDate === "string" ? project.shootDate : "",
          mountPoint: card?.mountPoint ?? "",
          cameraSlot: slot,
          dateMode,
          customDates,
          customUndated,
          lang,
        },
        options,
      ),
    [project, card?.mountPoint, slot, dateMode, customDates, customUndated, lang, options],
  );

  const followed = followedTaskId(tasks, params.get("task"), params.get("card"), taskCards);
  useEffect(() => {
    if (followed === params.get("task")) return;
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        if (followed) next.set("task", followed);
        else next.delete("task");
        return next;
      },
      { replace: true },
    );
  }, [followed]);
  const task = tasks.find((x) => x.id === followed);
  const step: 0 | 1 | 2 = !task ? 0 : isTerminalTaskState(task.state) ? 2 : 1;

  const plan = usePlan(request, step === 0 && !task, retry, cardRemovalEpoch);
  useEffect(() => {
    adoptCardEpoch(cardRemovalEpoch);
    plan.clear();
    setNotice(null);
    setAcknowledged(null);
  }, [cardIdentity, cardRemovalEpoch]);

  // The last copy of this card into this project, once per card and copy.
  useEffect(() => {
    if (!plan.ready || !plan.preview) return;
    const last = plan.preview.lastCopy as NoticeRecord["lastCopy"] | undefined;
    if (!last) return setNotice(null);
    const key = `${String(plan.preview.cardId ?? "")}:${last.finishedAt}`;
    setNotice((current) => (current?.key === key ? current : { key, cardId: String(plan.preview?.cardId ?? ""), lastCopy: last }));
  }, [plan.ready, plan.preview]);
  const noticeShown = notice !== null && notice.key !== acknowledged;

  const setOption = <K extends keyof IngestOptions>(key: K, value: IngestOptions[K]) => {
    setOptions((current) => (current ? { ...current, [key]: value } : current));
    if (key === "backupDir") writeLocal(kLocalKeys.backupDir, String(value));
  };

  const blocked = copyStartIsBlocked({
    starting,
    ready: plan.ready,
    preview: plan.preview,
    noticeShown,
    dualBackup: options?.dualBackup ?? false,
    backupDir: options?.backupDir ?? "",
  });
  const backupRequired = options !== null && backupSelectionRequired(options.dualBackup, options.backupDir);

  // After the notice is confirmed the focus goes where the user's next step is.
  useEffect(() => {
    if (!nextStepFocus.wanted || !plan.ready || !nextStepFocus.take()) return;
    if (backupRequired) backupButtonRef.current?.focus();
    else if (!blocked) startButtonRef.current?.focus();
    else if (spaceWarningRef.current) spaceWarningRef.current.focus();
    else firstChipRef.current?.focus();
  }, [nextStepFocus.wanted, plan.ready, backupRequired, blocked]);

  const pickBackup = async () => {
    setTypingBackup(false);
    try {
      const folder = await chooseDirectory();
      if (folder) setOption("backupDir", folder);
    } catch (error) {
      if (isNoDialogError(error)) setTypingBackup(true);
      else plan.showError(error);
    }
  };
  const useTypedBackup = (folder: string | null) => {
    if (folder !== null) setOption("backupDir", folder);
    setTypingBackup(false);
    backupButtonRef.current?.focus();
  };

  const start = async () => {
    if (starting || !request || !card) return;
    if (backupRequired) {
      backupButtonRef.current?.focus();
      return;
    }
    if (!plan.ready || !plan.preview || blocked) return;
    setStarting(true);
    writeLocal(slotKey(card.label, card.totalBytes), slot);
    try {
      const id = await startCopy(request, plan.preview);
      noteTaskCard(id, request.mountPoint);
      // Until the page knows the copy it would show this card's set-up again, its start button
      // ready to start a second copy: the button stays busy until then.
      await learnCardTask(id).catch(() => undefined);
      setParams(
        (current) => {
          const next = new URLSearchParams(current);
          next.set("task", id);
          next.set("project", request.projectId);
          next.set("card", request.mountPoint);
          return next;
        },
        { replace: true },
      );
      plan.showError(null);
    } catch (error) {
      plan.showError(error);
      if (isStalePlanError(error)) {
        dropCachedScan(scanKey(request));
        plan.clear();
        plan.showError(error);
        setRetry((n) => n + 1);
      }
    } finally {
      setStarting(false);
    }
  };

  const toggleBucket = (date: string | null) => {
    if (date === null) setCustomUndated((on) => !on);
    else setCustomDates((list) => (list.includes(date) ? list.filter((d) => d !== date) : [...list, date]));
  };

  // The next copy is of a card inserted meanwhile, when there is one, not of the card just copied.
  // The button goes with the result: the focus goes to the heading of what comes next.
  const copyAgain = () => {
    cardHeadingFocus.ask();
    plan.clear();
    setNotice(null);
    setAcknowledged(null);
    setRetry((n) => n + 1);
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        next.delete("task");
        if (otherCard) next.set("card", otherCard.mountPoint);
        else next.delete("card");
        return next;
      },
      { replace: true },
    );
  };
  const followTask = (id: string) =>
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        next.set("task", id);
        return next;
      },
      { replace: true },
    );

  // A retry copies the same card as the copy it finishes.
  const followRetry = (id: string) => {
    const mountPoint = followed ? taskCards[followed] : undefined;
    if (mountPoint) noteTaskCard(id, mountPoint);
    followTask(id);
  };
  // Another card waiting while this one copies: set it up without leaving the page. Never the card
  // of the copy shown, known by its place where this page started it, else by its label.
  const otherCard = cards.find((c) => !cardIsTaken(c, tasks, taskCards) && (!task || !taskCopiesCard(task, c, taskCards)));
  // The button that asked for the set-up goes with the progress view: the focus goes to the
  // card's heading instead of falling to the page.
  const cardHeadingRef = useRef<HTMLHeadingElement>(null);
  const cardHeadingFocus = useFocusWish();
  useEffect(() => {
    if (!cardHeadingFocus.wanted || !cardHeadingRef.current || !cardHeadingFocus.take()) return;
    cardHeadingRef.current.focus();
  }, [cardHeadingFocus.wanted, step, card?.mountPoint, setup.state, options]);
  const setUpCard = (mountPoint: string) => {
    cardHeadingFocus.ask();
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        next.delete("task");
        next.set("card", mountPoint);
        return next;
      },
      { replace: true },
    );
  };

  // The set-up tells a refusal below its start button, where it moves no control (SetupNews);
  // without the set-up, the page tells it above what it shows.
  const setupShown = step === 0 && card !== null && setup.state === "ready" && options !== null;
  const planError = plan.error !== null && plan.error !== undefined ? formatError(plan.error, t) : null;

  const shelf = [task, ...tasks.filter((x) => x.id !== followed && !isTerminalTaskState(x.state))].filter((x): x is TaskSnapshot => Boolean(x)).slice(0, kShelfSize);
  const queueBusy = tasks.filter((x) => !isTerminalTaskState(x.state)).length;
  const setupFailureKey =
    setup.state === "failed"
      ? { projects: "ingest.loadProjectsFailed", presets: "ingest.loadPresetsFailed", settings: "set.loadFailed" }[setup.source]
      : null;

  return (
    <div className="ingest-page">
      <PageScaffold titleKey="ingest.title" subKey="ingest.sub" actions={<ReportsLauncher scope="cardCopy" />} />
      <div className="ingest-bar">
        <Steps step={step} />
        {shelf.length > 0 && (
          <ul className="ingest-shelf" aria-label={t("ingest.shelfTitle", { n: shelf.length })}>
            {shelf.map((x) => {
              const unknown = connection !== "connected" && !isTerminalTaskState(x.state);
              const text = unknown ? t(unknownKey) : phaseText(t, x.state);
              return (
                <li key={x.id}>
                  <button
                    type="button"
                    className={`ingest-shelf-item is-${x.state}${x.id === followed ? " is-followed" : ""}`}
                    title={[String(x.projectName ?? ""), String(x.cardLabel ?? ""), text].join(" · ")}
                    aria-current={x.id === followed || undefined}
                    onClick={() => followTask(x.id)}
                  >
                    <span className="ingest-shelf-dot" aria-hidden="true" />
                    {/* The chip is narrow: the short form, the whole sentence in its title. */}
                    <span className="ingest-shelf-text">
                      {String(x.cardLabel ?? "")} · {unknown ? t("ingest.taskUnknownShort") : text}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>

      {step === 0 && (
        <>
          {setup.state === "loading" && (
            <p className="ingest-status" role="status" aria-busy="true">
              <Spinner size={14} />
              {t("ingest.loadingSetup")}
            </p>
          )}
          {setup.state === "failed" && setupFailureKey && (
            <div className="ingest-error" role="alert">
              <strong>{t(setupFailureKey)}</strong>
              <span>{formatError(setup.error, t)}</span>
              <button type="button" className="btn btn-small" onClick={reload}>
                {t("ingest.retrySetup")}
              </button>
            </div>
          )}
          {!setupShown && planError !== null && (
            <p className="ingest-error" role="alert">
              {planError}
            </p>
          )}
          <NotAnsweringCards volumes={volumes} t={t} />
          {!card ? (
            <section className="ingest-waiting">
              <span className="ingest-waiting-icon" aria-hidden="true">
                <CreditCard size={40} strokeWidth={1.5} />
              </span>
              <h2 tabIndex={-1} ref={cardHeadingRef}>
                {t("ingest.waiting")}
              </h2>
              <p>{t("ingest.waitingDesc")}</p>
            </section>
          ) : (
            setupShown &&
            options && (
              <SetupView
                card={card}
                cardHeadingRef={cardHeadingRef}
                projects={projects}
                project={project}
                setProjectId={setProjectId}
                slots={slots}
                slot={slot}
                setSlot={setSlot}
                dateMode={dateMode}
                setDateMode={setDateMode}
                customDates={customDates}
                customUndated={customUndated}
                toggleBucket={toggleBucket}
                options={options}
                setOption={setOption}
                preview={plan.preview}
                ready={plan.ready}
                planning={plan.planning}
                error={planError}
                notice={
                  noticeShown &&
                  notice && (
                    <PreviousCopyNotice
                      notice={notice}
                      onConfirm={() => {
                        setAcknowledged(notice.key);
                        nextStepFocus.ask();
                      }}
                    />
                  )
                }
                cachedScan={plan.cachedScan}
                queueBusy={queueBusy}
                starting={starting}
                startBlocked={blocked}
                start={() => void start()}
                typingBackup={typingBackup}
                pickBackup={() => void pickBackup()}
                useTypedBackup={useTypedBackup}
                backupButtonRef={backupButtonRef}
                startButtonRef={startButtonRef}
                spaceWarningRef={spaceWarningRef}
                firstChipRef={firstChipRef}
              />
            )
          )}
        </>
      )}
      {step === 1 && task && <Transfer task={task} tasks={tasks} otherCard={otherCard} onSetUpCard={setUpCard} />}
      {step === 2 && task && <Done task={task} otherCard={otherCard} onAgain={copyAgain} onRetried={followRetry} />}
      <p className="visually-hidden" role="status" aria-live="polite" data-testid="copy-announcement">
        {step === 2 && task ? t("ingest.copyAnnounced", { card: task.cardLabel, title: doneTitle(t, task) }) : ""}
      </p>
    </div>
  );
}
