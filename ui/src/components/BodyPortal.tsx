import type { ReactNode } from "react";
import { createPortal } from "react-dom";

// Overlays that must escape the clipping and stacking of the scrolling main area.
export function BodyPortal({ children }: { children: ReactNode }) {
  return createPortal(children, document.body);
}
