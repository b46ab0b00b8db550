import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

// How long a page may take to show its heading before the focus gives up on it: every page draws
// its heading with its first frame, but a page's code loads on its first visit.
const kHeadingWaitMs = 10000;

// Whether the focus was left without a home by the change of page: on the body, or still on what
// had it at the change (`left`) where the new page or an overlay is taking that away (the card
// prompt also when it stands in the sidebar's dock). Any other focus in the sidebar stays where
// the user put it, and so does focus the user gave anywhere while the new page's heading was
// on its way.
function focusIsAdrift(main: HTMLElement, left: Element | null): boolean {
  const active = main.ownerDocument.activeElement as HTMLElement | null;
  if (!active || active === main.ownerDocument.body || !active.isConnected) return true;
  if (active !== left) return false;
  return main.contains(active) || active.closest(".overlay-layer, .sidebar-dock") !== null;
}

// After a change of page, the focus goes to the new page's heading (once it is shown), so a
// keyboard or screen-reader user starts at the top of what opened instead of on the page body.
export function usePageHeadingFocus(main: RefObject<HTMLElement | null>, pathname: string) {
  const first = useRef(true);
  // What had the focus at the change of page, read before the new page's own effects run: a page
  // that puts the focus somewhere itself as it opens (the settings on the row it was opened for)
  // keeps it there.
  const left = useRef<Element | null>(null);
  useLayoutEffect(() => {
    left.current = document.activeElement;
  }, [pathname]);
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
      if (focusIsAdrift(area, left.current)) {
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
