import { useEffect, useState } from "react";

// Where the window leaves the page no room beside it, the corner overlays stand in the sidebar's
// dock instead of over the page's controls. Each has a slot of its own, so they keep the order in
// which the layer stacks them (from the bottom up: card prompt, finished-task toast, transfer
// pill) whichever appears first.
const kSlots = {
  transfers: "sidebar-dock-transfers",
  toast: "sidebar-dock-toast",
  card: "sidebar-dock-card",
} as const;

export type DockSlot = keyof typeof kSlots;

export function SidebarDock() {
  return (
    <div className="sidebar-dock">
      {Object.values(kSlots).map((id) => (
        <div key={id} id={id} className="sidebar-dock-slot" />
      ))}
    </div>
  );
}

// The dock slot an overlay stands in while `docked`, else null; found once the frame is on screen.
export function useDockSlot(slot: DockSlot, docked: boolean): HTMLElement | null {
  const [element, setElement] = useState<HTMLElement | null>(null);
  useEffect(() => setElement(docked ? document.getElementById(kSlots[slot]) : null), [slot, docked]);
  return element;
}
