export type DropTarget =
  | { kind: "dialog" }
  | { kind: "copy" }
  | { kind: "project"; projectId: string; card: HTMLElement | null }
  | { kind: "picker" }
  | { kind: "none" };

// Where files dropped at one point of the window go: the open import dialog first, then by the
// page and the element under the pointer.
export function resolveDropTarget(dialogOpen: boolean, pathname: string, element: Element | null): DropTarget {
  if (dialogOpen) return { kind: "dialog" };
  if (pathname === "/copy") return { kind: "copy" };
  if (pathname === "/projects") {
    const card = element?.closest<HTMLElement>("[data-transfer-project]") ?? null;
    const projectId = card?.getAttribute("data-transfer-project");
    if (card && projectId) return { kind: "project", projectId, card };
    if (element?.closest("[data-transfer-project-grid]")) return { kind: "none" };
    return { kind: "picker" };
  }
  const detail = /^\/projects\/([^/]+)$/.exec(pathname);
  if (detail) {
    let projectId: string;
    try {
      projectId = decodeURIComponent(detail[1]);
    } catch {
      return { kind: "none" };
    }
    return { kind: "project", projectId, card: null };
  }
  return { kind: "none" };
}

// The shell reports positions in physical pixels; the page works in CSS pixels.
export function pagePoint(position: { x: number; y: number }, platform: string, devicePixelRatio: number) {
  if (platform === "macos") return position;
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: position.x / ratio, y: position.y / ratio };
}
