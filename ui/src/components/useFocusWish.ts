import { useCallback, useRef, useState } from "react";
import { focusIsWhereLeft } from "./focus";

// A move of the focus that a step of the user asks for but that waits for what it goes to (the
// plan of a card, the set-up of the next one). `ask` is called by the step; once the target is
// there, `take` ends the wish and answers whether the focus may still move: only while it is
// where the step left it.
export function useFocusWish() {
  const [wanted, setWanted] = useState(false);
  const leftAt = useRef<Element | null>(null);
  const ask = useCallback(() => {
    leftAt.current = document.activeElement;
    setWanted(true);
  }, []);
  const take = useCallback(() => {
    setWanted(false);
    return focusIsWhereLeft(leftAt.current);
  }, []);
  return { wanted, ask, take };
}
