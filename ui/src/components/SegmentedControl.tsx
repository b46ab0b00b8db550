import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  // A text as wide as the widest label the option may come to show: the option keeps its width
  // when its label changes (a date filled in), so that nothing beside it moves.
  reserve?: string;
}

export interface SegmentedControlProps<T extends string> {
  options: SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
  label: string;
  className?: string;
  equalSegments?: boolean;
  thumbMode?: "measured" | "equal-translate";
  disabled?: boolean;
}

interface Clip {
  left: number;
  right: number;
  animate: boolean;
}

// A radio group drawn as one control with a sliding highlight under the chosen option.
export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
  label,
  className,
  equalSegments = false,
  thumbMode = "measured",
  disabled = false,
}: SegmentedControlProps<T>) {
  const rootRef = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const [clip, setClip] = useState<Clip | null>(null);
  const selected = Math.max(
    0,
    options.findIndex((o) => o.value === value),
  );
  const equal = equalSegments && thumbMode === "equal-translate";

  useLayoutEffect(() => {
    if (equal) return;
    const measure = (animate: boolean) => {
      const root = rootRef.current;
      const button = buttons.current[selected];
      if (!root || !button) return;
      const left = button.offsetLeft;
      const right = root.clientWidth - (button.offsetLeft + button.offsetWidth);
      setClip({ left, right, animate });
    };
    measure(clip !== null);
    const observer = new ResizeObserver(() => measure(false));
    if (rootRef.current) observer.observe(rootRef.current);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected, equal, options.length]);

  const choose = (index: number) => {
    const option = options[(index + options.length) % options.length];
    onChange(option.value);
    buttons.current[(index + options.length) % options.length]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const keys: Record<string, number> = {
      ArrowRight: selected + 1,
      ArrowDown: selected + 1,
      ArrowLeft: selected - 1,
      ArrowUp: selected - 1,
      Home: 0,
      End: options.length - 1,
    };
    if (!(event.key in keys)) return;
    event.preventDefault();
    choose(keys[event.key]);
  };

  const thumbStyle = equal
    ? {
        left: 3,
        width: `calc((100% - 6px) / ${options.length})`,
        transform: `translateX(${selected * 100}%)`,
        transition: "transform var(--seg-equal-duration, 280ms) var(--ease-out)",
      }
    : {
        inset: 0,
        clipPath: clip ? `inset(3px ${clip.right}px 3px ${clip.left}px round 7px)` : "inset(0 100% 0 0 round 7px)",
        transition: clip?.animate ? "clip-path 0.28s var(--ease-out)" : "none",
      };

  return (
    <div
      ref={rootRef}
      role="radiogroup"
      aria-label={label}
      className={`segmented${equalSegments ? " segmented-equal" : ""}${className ? ` ${className}` : ""}`}
      onKeyDown={onKeyDown}
    >
      <span className="segmented-thumb" style={thumbStyle} aria-hidden="true" />
      {options.map((option, index) => (
        <button
          key={option.value}
          ref={(node) => {
            buttons.current[index] = node;
          }}
          type="button"
          role="radio"
          aria-checked={index === selected}
          tabIndex={index === selected ? 0 : -1}
          disabled={disabled}
          className="segmented-option"
          data-reserve={option.reserve}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
