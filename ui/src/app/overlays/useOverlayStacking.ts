import { useEffect, type RefObject } from "react";
import { cornerFitsBesidePage, stackBoxes, type Rect } from "./stackLayout";

// Top overlays, in the order they claim their place: the banner that says the program does not
// answer, the interrupted-copy banner, the migration warning under it, the update notice at the
// top right. Bottom overlays, from the bottom up: the
// card prompt, the finished-task toast, the transfer pill.
const kTopStack = [".connection-banner", ".interrupted-banner", ".migration-banner", ".update-notice"];
const kBottomStack = [".card-prompt", ".task-toast", ".transfer-pill"];
// A page marks the buttons that no overlay may cover.
const kPrimaryActions = "[data-primary-action]";
const kGap = 12;
// The banners centred over the page: while one shows, the page starts below it.
const kPageBanners = ".top-banner";
// The page's own content may still move a moment after a change (a page sliding in): the places
// are measured once more after this time.
const kSettleMs = 360;
// Set on the layer while a placement is still to come, so a test can wait for the layout it
// checks rather than for a time.
const kPlacingAttribute = "data-placing";

function rectOf(element: Element): Rect {
  const { left, top, right, bottom } = element.getBoundingClientRect();
  return { left, top, right, bottom };
}

// An overlay's box where it comes to rest: without the transform it slides and grows in with
// (about its centre), so a placement made while one is still moving is the one it ends in, however
// long the movement takes on a busy machine.
function restingRect(element: HTMLElement): Rect {
  const box = element.getBoundingClientRect();
  const transform = getComputedStyle(element).transform;
  const moved = transform && transform !== "none" ? new DOMMatrixReadOnly(transform) : null;
  const centreX = (box.left + box.right) / 2 - (moved?.e ?? 0);
  const centreY = (box.top + box.bottom) / 2 - (moved?.f ?? 0);
  const width = element.offsetWidth;
  const height = element.offsetHeight;
  return { left: centreX - width / 2, top: centreY - height / 2, right: centreX + width / 2, bottom: centreY + height / 2 };
}

function isShown(element: Element): boolean {
  const rect = element.getBoundingClientRect();
  return rect.width > 0 && rect.height > 0 && !element.closest("[inert]");
}

// Every element of each selector, in the stack's order: while one card's prompt leaves and the
// next one's arrives, both stand in the corner and both are kept clear.
function overlaysOf(root: HTMLElement, selectors: string[]): HTMLElement[] {
  return selectors.flatMap((selector) => [...root.querySelectorAll<HTMLElement>(selector)]);
}

function place(root: HTMLElement, selectors: string[], obstacles: Rect[], edge: "top" | "bottom"): Rect[] {
  const elements = overlaysOf(root, selectors);
  for (const element of elements) element.style[edge] = "";
  const own = elements.map((element) => parseFloat(getComputedStyle(element)[edge]) || 0);
  const rects = elements.map(restingRect);
  const shifts = stackBoxes(rects, obstacles, edge === "top" ? "down" : "up", kGap);
  elements.forEach((element, index) => {
    const shift = shifts[index];
    if (shift !== 0) element.style[edge] = `${edge === "top" ? own[index] + shift : own[index] - shift}px`;
  });
  return rects.map((rect, index) => ({ ...rect, top: rect.top + shifts[index], bottom: rect.bottom + shifts[index] }));
}

// An overlay that stands over the page's content column would hide what lies under it. The page
// therefore starts below the lowest such overlay at the top, by their measured boxes. The corner
// overlays at the bottom get a gutter beside the column where the main area is wide enough for
// one (see `cornerFitsBesidePage`); elsewhere the page ends above the highest of them, so the
// last row can be scrolled clear. The room goes when the overlays go.
function reserveRoom(root: HTMLElement, top: Rect[], bottom: Rect[]) {
  const page = document.getElementById("main-area");
  const column = page?.querySelector(".main-inner");
  if (!page || !column) return;
  const { left, right } = column.getBoundingClientRect();
  const overColumn = (rect: Rect) => rect.left < right && left < rect.right && rect.bottom > rect.top;
  const area = page.getBoundingClientRect();
  const banners = [...root.querySelectorAll(kPageBanners)].filter(isShown).map(rectOf);
  const lowest = Math.max(0, ...[...banners, ...top].filter(overColumn).map((rect) => rect.bottom));
  const topRoom = lowest === 0 ? 0 : Math.ceil(lowest + kGap - area.top);
  // The gutter is measured against the main area, not the column it narrows, so it stays while
  // the overlays stay.
  const shownBottom = bottom.filter((rect) => rect.bottom > rect.top && rect.left < area.right);
  const beside = cornerFitsBesidePage(area.width);
  const leftmost = Math.min(Infinity, ...shownBottom.map((rect) => rect.left));
  const rightRoom = beside && leftmost !== Infinity ? Math.ceil(area.right - leftmost + kGap) : 0;
  const highest = beside ? Infinity : Math.min(Infinity, ...bottom.filter(overColumn).map((rect) => rect.top));
  const bottomRoom = highest === Infinity ? 0 : Math.ceil(area.bottom - highest + kGap);
  for (const [name, room] of [
    ["--banner-room", topRoom],
    ["--overlay-room-bottom", bottomRoom],
    ["--overlay-room-right", rightRoom],
  ] as const) {
    const value = room > 0 ? `${room}px` : "";
    if (page.style.getPropertyValue(name) !== value) page.style.setProperty(name, value);
  }
}

// Keeps the overlays of the layer clear of each other and of the page's primary actions, by
// their measured boxes, whenever one of them appears, changes size, or the window or page moves.
export function useOverlayStacking(layer: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const root = layer.current;
    if (!root) return;
    let frame = 0;
    let settle: ReturnType<typeof setTimeout> | undefined;

    const placing = () => {
      if (frame !== 0 || settle !== undefined) root.setAttribute(kPlacingAttribute, "");
      else root.removeAttribute(kPlacingAttribute);
    };
    const layout = () => {
      frame = 0;
      const actions = [...document.querySelectorAll(kPrimaryActions)].filter(isShown).map(rectOf);
      // The top overlays only keep clear of each other: the page itself starts below those that
      // stand over its content, so an action they would cover moves down with the page.
      const top = place(root, kTopStack, [], "top");
      const bottom = place(root, kBottomStack, [...actions, ...top], "bottom");
      reserveRoom(root, top, bottom);
      placing();
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(layout);
      placing();
    };
    const sizes = new ResizeObserver(schedule);
    const observeOverlays = () => {
      sizes.disconnect();
      for (const element of overlaysOf(root, [...kTopStack, ...kBottomStack])) sizes.observe(element);
      for (const element of document.querySelectorAll(kPrimaryActions)) sizes.observe(element);
    };
    const changed = () => {
      observeOverlays();
      clearTimeout(settle);
      settle = setTimeout(() => {
        settle = undefined;
        schedule();
      }, kSettleMs);
      schedule();
    };
    // Changed words bring no new element to watch, yet may make an overlay or a page's action
    // taller or wider; its size is only seen at the next frame, and the layer says at once that a
    // placement is to come (the banner that says the program does not answer rewords itself when
    // a new program answers instead).
    const mutated = (records: MutationRecord[]) => (records.every((record) => record.type === "characterData") ? schedule() : changed());
    const overlays = new MutationObserver(mutated);
    // A class moves an overlay too (a banner lowered under another, or raised again while the other
    // leaves), without a change of its size or of the layer's children.
    const watched = { childList: true, subtree: true, characterData: true };
    overlays.observe(root, { ...watched, attributes: true, attributeFilter: ["class"] });
    const page = document.getElementById("main-area");
    const pageChanges = new MutationObserver(mutated);
    if (page) pageChanges.observe(page, watched);
    window.addEventListener("resize", schedule);
    document.addEventListener("scroll", schedule, { capture: true, passive: true });
    changed();
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(settle);
      root.removeAttribute(kPlacingAttribute);
      sizes.disconnect();
      overlays.disconnect();
      pageChanges.disconnect();
      window.removeEventListener("resize", schedule);
      document.removeEventListener("scroll", schedule, { capture: true });
    };
  }, [layer]);
}
