// Focus helpers shared by dialogs and overlays.

// Gives an opened dialog its first focus, unless the focus is inside it already: a field that took
// the caret as it appeared, or one the user is typing in, keeps it, and so does what was typed
// there. Called as the dialog is laid out, before it is first painted, so no moment comes in which
// the user is already at work in the dialog and then loses the caret to it.
export function focusIntoDialog(panel: HTMLElement, first?: HTMLElement | null): void {
  if (panel.contains(panel.ownerDocument.activeElement)) return;
  (first ?? tabStops(panel)[0])?.focus();
}

// Whether the focus is still where a step of the user left it: on `leftAt` (the control that took
// the step), or on nothing of the user's once that control went (the page body). The page moves
// the focus to what it waited for (a plan, a view) only then: a user who went on meanwhile keeps
// the focus they gave, and their next keys go where they meant them.
export function focusIsWhereLeft(leftAt: Element | null = null, doc: Document = document): boolean {
  const active = doc.activeElement;
  return !active || active === doc.body || !active.isConnected || active === leftAt;
}

const kFocusCandidates =
  "button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]";

// The elements Tab stops at inside a dialog, in document order: a roving item (tabindex -1), a
// control of a collapsed section or one not laid out at all is no stop, as the browser skips it.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(kFocusCandidates)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.closest("[inert], [hidden]") &&
      element.getClientRects().length > 0 &&
      getComputedStyle(element).visibility !== "hidden",
  );
}

// The Tab-cycle rule of dialogs: answers the index to focus, or null to let the browser move focus.
export function nextTabIndex(current: number, count: number, backwards: boolean): number | null {
  if (count === 0) return null;
  if (current === -1) return backwards ? count - 1 : 0;
  if (backwards && current === 0) return count - 1;
  if (!backwards && current === count - 1) return 0;
  return null;
}

export function hasHigherOverlay(own: number, priorities: Iterable<number>): boolean {
  for (const priority of priorities) if (priority > own) return true;
  return false;
}

export function openOverlayPriorities(doc: Document = document): number[] {
  return [...doc.querySelectorAll<HTMLElement>("[data-overlay-priority]")]
    .map((element) => Number(element.dataset.overlayPriority))
    .filter((n) => Number.isFinite(n));
}

// Gives focus to the first candidate that can still take it: in the document, not the page body,
// not disabled and not inside an inert region. Answers whether one took it, so focus never falls
// back to the page body by accident.
export function focusFirstPresent(candidates: (HTMLElement | null | undefined)[]): boolean {
  for (const element of candidates) {
    if (!element || !element.isConnected || element === element.ownerDocument.body) continue;
    if ((element as HTMLButtonElement).disabled || element.closest("[inert]")) continue;
    element.focus();
    if (element.ownerDocument.activeElement === element) return true;
  }
  return false;
}
