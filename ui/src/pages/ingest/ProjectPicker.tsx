import { ChevronDown } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { projectAppearance, ProjectAppearanceIcon } from "../../components/ProjectAppearance";
import { useI18n } from "../../i18n/langStore";
import type { Project } from "../../ipc/types";
import { usePresetName } from "../../lib/usePresetName";

function ProjectLine({ project }: { project: Project }) {
  const look = projectAppearance({ kind: String(project.kind ?? ""), appearanceColor: project.appearanceColor, appearanceIcon: project.appearanceIcon });
  const presetName = usePresetName(
    typeof project.presetId === "string" ? project.presetId : undefined,
    typeof project.presetName === "string" ? project.presetName : "",
  );
  const detail = [project.shootDate, presetName].filter((part) => typeof part === "string" && part !== "").join(" · ");
  return (
    <>
      <span className="ingest-project-icon" style={{ background: look.background }}>
        <ProjectAppearanceIcon icon={look.shownIcon} size={14} />
      </span>
      <span className="ingest-project-text">
        <span className="ingest-project-name">{project.name}</span>
        {/* Always a second line: every project's button, and the one before any is chosen, has one size. */}
        <span className="ingest-project-detail">{detail || "\u00a0"}</span>
      </span>
    </>
  );
}

// A button that opens the list of active projects; the arrows move through it (past the ends
// to the other end), Escape closes it and gives the focus back to the button.
export function ProjectPicker({
  projects,
  value,
  onChange,
  label,
}: {
  projects: Project[];
  value: string;
  onChange: (id: string) => void;
  label: string;
}) {
  const { t } = useI18n();
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const listRef = useRef<HTMLUListElement | null>(null);
  const chosen = projects.find((p) => p.id === value) ?? null;

  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);
  useEffect(() => {
    if (open) listRef.current?.focus();
  }, [open]);

  const openAt = (index: number) => {
    setActive((index + projects.length) % projects.length);
    setOpen(true);
  };
  const choose = (index: number) => {
    onChange(projects[index].id);
    setOpen(false);
    buttonRef.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (projects.length === 0) return;
    const current = open ? active : Math.max(0, projects.findIndex((p) => p.id === value));
    const moves: Record<string, number> = {
      ArrowDown: open ? current + 1 : current,
      ArrowUp: open ? current - 1 : current,
      Home: 0,
      End: projects.length - 1,
    };
    if (event.key in moves) {
      event.preventDefault();
      openAt(moves[event.key]);
    } else if (open && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      choose(active);
    } else if (open && event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      buttonRef.current?.focus();
    }
  };

  return (
    <div
      ref={rootRef}
      className="ingest-project-picker"
      onKeyDown={onKeyDown}
      onBlur={(event) => {
        if (!rootRef.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        ref={buttonRef}
        type="button"
        className="ingest-project-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={() => (open ? setOpen(false) : openAt(Math.max(0, projects.findIndex((p) => p.id === value))))}
      >
        {/* Named by its content: the purpose (unseen), then what the button shows. */}
        <span className="visually-hidden">{label}: </span>
        {chosen ? (
          <ProjectLine project={chosen} />
        ) : (
          // Laid out as a project's line is, so that the button keeps its size when one is chosen.
          <>
            <span className="ingest-project-icon is-empty" />
            <span className="ingest-project-text">
              <span className="ingest-project-name ingest-project-placeholder">{t("ingest.pickProjectFirst")}</span>
              <span className="ingest-project-detail">{"\u00a0"}</span>
            </span>
          </>
        )}
        <ChevronDown size={15} aria-hidden="true" />
      </button>
      {open && (
        <ul
          ref={listRef}
          id={listId}
          role="listbox"
          className="ingest-project-list"
          aria-label={label}
          tabIndex={-1}
          aria-activedescendant={`${listId}-${active}`}
        >
          {projects.map((project, index) => (
            <li
              key={project.id}
              id={`${listId}-${index}`}
              role="option"
              aria-selected={project.id === value}
              className={index === active ? "is-active" : ""}
              onPointerEnter={() => setActive(index)}
              onClick={() => choose(index)}
            >
              <ProjectLine project={project} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
