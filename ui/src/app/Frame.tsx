import { useRef, type ReactNode } from "react";
import { useLocation } from "react-router";
import { isDesktopShell } from "../ipc/core";
import { startDragging } from "../ipc/plugins/app";
import { Sidebar } from "./Sidebar";
import { usePageHeadingFocus } from "./usePageHeadingFocus";

// The window has no title bar of its own: the strip across the top and the sidebar move it.
export function startWindowDrag(event: React.MouseEvent) {
  if (event.button !== 0 || !isDesktopShell()) return;
  if ((event.target as HTMLElement).closest("a, button, input, [role='radio'], [data-no-drag]")) return;
  // A press on the sidebar's own scroll bar scrolls the sidebar; it must not move the window instead.
  const region = event.currentTarget as HTMLElement;
  if (event.target === region && event.nativeEvent.offsetX >= region.clientWidth) return;
  void startDragging().catch(() => undefined);
}

export function Frame({ children }: { children: ReactNode }) {
  const location = useLocation();
  const main = useRef<HTMLElement | null>(null);
  usePageHeadingFocus(main, location.pathname);
  return (
    <div className="frame">
      <div className="drag-strip" data-drag-region="" onMouseDown={startWindowDrag} />
      <Sidebar />
      <main className="main-area" id="main-area" ref={main}>
        <div className="main-inner" key={location.pathname}>
          {children}
        </div>
      </main>
    </div>
  );
}
