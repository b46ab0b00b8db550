// A page dialog as the program's dialogs use it: a first field that takes the caret as the dialog
// opens (or none named, when the address asks for `first=none`) and a second field that tells, as the
// New Project dialog's date does, once it was left.
import { useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { PageDialog } from "../../src/components/PageDialog";

function DialogPage() {
  const [open, setOpen] = useState(false);
  const [left, setLeft] = useState(0);
  const nameRef = useRef<HTMLInputElement>(null);
  const named = new URLSearchParams(location.search).get("first") !== "none";
  return (
    <>
      <main id="main-area">
        <button type="button" onClick={() => setOpen(true)}>
          Open
        </button>
      </main>
      <PageDialog open={open} onClose={() => setOpen(false)} labelledBy="title" initialFocus={named ? nameRef : undefined}>
        <h2 id="title">Dialog</h2>
        <label>
          Name
          <input ref={nameRef} />
        </label>
        <label>
          Date
          <input onBlur={() => setLeft((n) => n + 1)} />
        </label>
        <output aria-label="Date left">{left}</output>
      </PageDialog>
    </>
  );
}

createRoot(document.getElementById("root")!).render(<DialogPage />);
