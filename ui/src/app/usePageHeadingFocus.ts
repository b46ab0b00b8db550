import { useEffect, useRef, type RefObject } from "react";

// How long a page may take to show its heading before the focus gives up on it: every page draws
// its heading with its first frame, but a page's code loads on its first visit.
const kHeadingWaitMs = 10000;

// Whether the focus was left without a home by the change of page: on the body, or on something
// the new page or an overlay is taking away (the card prompt also when it stands in the
// sidebar's dock). Any other focus in the sidebar stays where the user put it.
function focusIsAdrift(main: HTMLElement): boolean {
  const active = main.ownerDocument.activeElement as HTMLElement | null;
  if (!active || active === main.ownerDocument.body || !active.isConnected) return true;
  return main.contains(active) || active.closest(".overlay-layer, .sidebar-dock") !== null;
}

// After a change of page, the focus goes to the new page's heading (once it is shown), so a
// keyboard or screen-reader user starts at the top of what opened instead of on the page body.
export function usePageHeadingFocus(main: RefObject<HTMLElement | null>, pathname: string) {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const area = main.current;
    if (!area) return;
    const tryFocus = () => {
      const heading = area.querySelector<HTMLElement>("h1");
      if (!heading) return false;
      if (focusIsAdrift(area)) {
        if (!heading.hasAttribute("tabindex")) heading.setAttribute("tabindex", "-1");
        heading.focus({ preventScroll: true });
      }
      return true;
    };
    if (tryFocus()) return;
    const observer = new MutationObserver(() => {
      if (tryFocus()) stop();
    });
    const timer = setTimeout(() => stop(), kHeadingWaitMs);
    const stop = () => {
      observer.disconnect();
      clearTimeout(timer);
    };
    observer.observe(area, { childList: true, subtree: true });
    return stop;
  }, [pathname]);
}
