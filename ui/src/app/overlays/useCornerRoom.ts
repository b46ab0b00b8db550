import { useEffect, useState } from "react";
import { cornerFitsBesidePage } from "./stackLayout";

// Whether the main area can give the corner overlays room beside the page, followed as the
// window is resized.
export function useCornerRoom(): boolean {
  const [fits, setFits] = useState(() => cornerFitsBesidePage(document.getElementById("main-area")?.clientWidth ?? 0));
  useEffect(() => {
    const page = document.getElementById("main-area");
    if (!page) return;
    const measure = () => setFits(cornerFitsBesidePage(page.getBoundingClientRect().width));
    const observer = new ResizeObserver(measure);
    observer.observe(page);
    measure();
    return () => observer.disconnect();
  }, []);
  return fits;
}
