// Where a tooltip goes, given the trigger's box, the tooltip's size and the window.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  side: "right" | "top" | "bottom";
  originX: number;
  originY: number;
}

const kGap = 8;
const kMargin = 12;
const kOriginInset = 14;

const clamp = (value: number, min: number, max: number) => Math.min(Math.max(value, min), Math.max(min, max));

export function placeTooltip(
  trigger: Rect,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  preferred: "auto" | "right",
): Placement {
  const width = Math.min(size.width, viewport.width - 2 * kMargin);
  const height = size.height;
  const right = trigger.left + trigger.width;
  const bottom = trigger.top + trigger.height;
  const centreX = trigger.left + trigger.width / 2;
  const centreY = trigger.top + trigger.height / 2;

  if (preferred === "right" && viewport.width - kMargin - right >= width + kGap) {
    const top = clamp(centreY - height / 2, kMargin, viewport.height - kMargin - height);
    return {
      left: right + kGap,
      top,
      width,
      side: "right",
      originX: 0,
      originY: clamp(centreY - top, kOriginInset, height - kOriginInset),
    };
  }

  const left = clamp(centreX - width / 2, kMargin, viewport.width - kMargin - width);
  const roomAbove = trigger.top - kMargin;
  const roomBelow = viewport.height - kMargin - bottom;
  const above = roomAbove >= height + kGap || (roomBelow < height + kGap && roomAbove >= roomBelow);
  return {
    left,
    top: above ? trigger.top - kGap - height : bottom + kGap,
    width,
    side: above ? "top" : "bottom",
    originX: clamp(centreX - left, kOriginInset, width - kOriginInset),
    originY: above ? height : 0,
  };
}
