// Places the global overlays so that none covers another or a page's primary action: each keeps
// its own place when that is clear, else it moves down (top overlays) or up (bottom overlays)
// past whatever it would cover, by the measured heights, never by fixed offsets.

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function intersects(a: Rect, b: Rect): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The vertical shift of each box, in order: a box is moved until it clears the obstacles and
// every box placed before it by `gap` pixels. Bounded, so boxes that cannot all fit stop moving
// rather than loop.
export function stackBoxes(boxes: Rect[], obstacles: Rect[], direction: "down" | "up", gap: number): number[] {
  const placed: Rect[] = [];
  return boxes.map((box) => {
    let shift = 0;
    let current = box;
    for (let round = 0; round < 16; round += 1) {
      const grown = { left: current.left, right: current.right, top: current.top - gap, bottom: current.bottom + gap };
      const hits = [...obstacles, ...placed].filter((other) => intersects(grown, other));
      if (hits.length === 0) break;
      const move =
        direction === "down"
          ? Math.max(...hits.map((hit) => hit.bottom + gap - current.top))
          : Math.min(...hits.map((hit) => hit.top - gap - current.bottom));
      shift += move;
      current = { ...current, top: current.top + move, bottom: current.bottom + move };
    }
    placed.push(current);
    return shift;
  });
}

// The corner overlays (card prompt, task toast, transfer pill) stand about 24 px from the window's
// right edge and are at most 330 px wide; the page keeps 12 px clear of them.
export const kCornerRoom = 24 + 330 + 12;
// The page's left padding, and the column the default window gives a page. A page narrowed
// below that column to make room for a corner overlay would lay itself out for a smaller
// window than the user chose, so the corner overlays move into the sidebar's dock instead.
const kPageLeftPadding = 34;
const kRoomyColumn = 1000;

// Whether the main area is wide enough to give the corner overlays a gutter of their own beside
// the page's column.
export function cornerFitsBesidePage(mainAreaWidth: number): boolean {
  return mainAreaWidth - kPageLeftPadding - kCornerRoom >= kRoomyColumn;
}
