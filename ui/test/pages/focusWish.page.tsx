// A step that asks for the focus to go to what it brings, which comes a while later (as the
// ingest page's next step comes with a plan): "Confirm" goes as it is pressed, "Start" comes a
// second later and takes the focus if it still may.
import { useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { useFocusWish } from "../../src/components/useFocusWish";

function WishPage() {
  const [confirmed, setConfirmed] = useState(false);
  const [arrived, setArrived] = useState(false);
  const startRef = useRef<HTMLButtonElement>(null);
  const wish = useFocusWish();
  useEffect(() => {
    if (!confirmed) return;
    const timer = setTimeout(() => setArrived(true), 1_000);
    return () => clearTimeout(timer);
  }, [confirmed]);
  useEffect(() => {
    if (wish.wanted && arrived && wish.take()) startRef.current?.focus();
  }, [wish.wanted, arrived]);
  return (
    <main>
      {!confirmed && (
        <button
          type="button"
          onClick={() => {
            wish.ask();
            setConfirmed(true);
          }}
        >
          Confirm
        </button>
      )}
      <label>
        Note
        <input />
      </label>
      {arrived && (
        <button type="button" ref={startRef}>
          Start
        </button>
      )}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<WishPage />);
