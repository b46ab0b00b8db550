import { Clock } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { isCommitEnter } from "../../lib/textInputKeyboard";
import { boundaryToClock, clockTo12h, clockToBoundary, parse12h } from "../../settings/boundary";

export const shootDayBoundaryInputWidth = 96;

// The shoot-day boundary typed as a 12-hour clock. What is being typed is never replaced by an
// outside change; leaving the field commits it, Escape throws it away.
export function ShootDayBoundaryInput({
  value,
  label,
  onValueChange,
}: {
  value: number;
  label: string;
  onValueChange: (minutes: number) => void;
}) {
  const clock = boundaryToClock(value);
  const shown = clockTo12h(clock);
  const [text, setText] = useState(shown);
  const focused = useRef(false);
  const discard = useRef(false);

  useEffect(() => {
    if (!focused.current) setText(shown);
  }, [shown]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isCommitEnter(event)) {
      event.currentTarget.blur();
    } else if (event.key === "Escape") {
      event.preventDefault();
      discard.current = true;
      setText(shown);
      event.currentTarget.blur();
    }
  };

  const onBlur = () => {
    focused.current = false;
    if (discard.current) {
      discard.current = false;
      setText(shown);
      return;
    }
    const typed = parse12h(text);
    if (typed === null) {
      setText(shown);
      return;
    }
    setText(clockTo12h(typed));
    if (typed !== clock) {
      const minutes = clockToBoundary(typed);
      if (minutes !== null) onValueChange(minutes);
    }
  };

  return (
    <span className="boundary-input" style={{ width: shootDayBoundaryInputWidth }}>
      <Clock size={13} aria-hidden="true" />
      <input
        className="field boundary-field"
        aria-label={label}
        value={text}
        maxLength={8}
        spellCheck={false}
        autoComplete="off"
        autoCapitalize="characters"
        data-clock-format="12-hour"
        onChange={(event) => setText(event.target.value.toUpperCase())}
        onFocus={(event) => {
          focused.current = true;
          event.currentTarget.select();
        }}
        onKeyDown={onKeyDown}
        onBlur={onBlur}
      />
    </span>
  );
}
