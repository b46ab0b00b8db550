import { useLayoutEffect, useState, type ElementType } from "react";
import { Tooltip } from "./Tooltip";

// One line of text cut with an ellipsis where it does not fit; only when it is cut does a
// tooltip carry the whole text, so a short name gets no tooltip that repeats it.
export function TruncatedText({ text, as: Tag = "span", className }: { text: string; as?: ElementType; className?: string }) {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [cut, setCut] = useState(false);

  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => setCut(element.scrollWidth > element.clientWidth + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, text]);

  const shown = (
    <Tag ref={setElement} className={className}>
      {text}
    </Tag>
  );
  return cut ? (
    <Tooltip content={text} width={320}>
      {shown}
    </Tooltip>
  ) : (
    shown
  );
}
