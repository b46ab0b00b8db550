import { Pencil, Trash2 } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { BodyPortal } from "../../components/BodyPortal";
import { useI18n } from "../../i18n/langStore";
import { resolveProjectGroupMenuPosition, shouldDismissProjectGroupActionMenu } from "./library";

// The menu of one group, floating beside its trigger in the group picker. It is measured hidden
// first and follows its trigger when the window resizes or anything scrolls.
export function GroupActionMenu({
  name,
  trigger,
  rename,
  remove,
  close,
}: {
  name: string;
  trigger: HTMLElement;
  rename: () => void;
  remove: () => void;
  close: () => void;
}) {
  const { t } = useI18n();
  const menu = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number; originX: number } | null>(null);

  useLayoutEffect(() => {
    let frame = 0;
    const place = () => {
      const element = menu.current;
      if (!element) return;
      const rect = trigger.getBoundingClientRect();
      setPosition(
        resolveProjectGroupMenuPosition(
          rect,
          { width: element.offsetWidth, height: element.offsetHeight },
          { width: window.innerWidth, height: window.innerHeight },
        ),
      );
    };
    const schedule = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(place);
    };
    place();
    window.addEventListener("resize", schedule);
    window.addEventListener("scroll", schedule, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", schedule);
      window.removeEventListener("scroll", schedule, true);
    };
  }, [trigger]);

  useLayoutEffect(() => {
    if (position) menu.current?.querySelector<HTMLElement>("[role='menuitem']")?.focus();
  }, [position !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <BodyPortal>
      <div
        ref={menu}
        className="group-action-menu"
        role="menu"
        aria-label={t("dash.groupMenu", { name })}
        data-menu-root=""
        style={{
          left: position?.left ?? 0,
          top: position?.top ?? 0,
          visibility: position ? "visible" : "hidden",
          transformOrigin: `${position?.originX ?? 0}px top`,
        }}
        onKeyDown={(event) => {
          if (shouldDismissProjectGroupActionMenu(event.key)) {
            event.stopPropagation();
            close();
            trigger.focus();
          }
        }}
      >
        <button type="button" role="menuitem" className="menu-item" onClick={rename}>
          <Pencil />
          {t("dash.renameGroup")}
        </button>
        <button type="button" role="menuitem" className="menu-item is-danger" onClick={remove}>
          <Trash2 />
          {t("dash.deleteGroup")}
        </button>
      </div>
    </BodyPortal>
  );
}
