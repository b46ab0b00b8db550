import { Check, Circle, TriangleAlert } from "lucide-react";
import { motion, useReducedMotion } from "motion/react";
import { useEffect, useState } from "react";
import { Spinner } from "./Spinner";

export interface ArchiveTargetStatus {
  state: string;
  refreshing?: boolean;
}

function StateGlyph({ state }: { state: string }) {
  if (state === "checking") return <Spinner size={12} />;
  if (state === "available") return <Check size={13} strokeWidth={2.6} className="target-ok" />;
  if (state === "notConfigured" || state === "unconfigured") {
    return <Circle size={9} strokeWidth={2.4} className="target-none" />;
  }
  return <TriangleAlert size={13} strokeWidth={2.3} className="target-warn" />;
}

// A refresh of a known state keeps the old icon and shows a spinner over it only when the
// refresh takes long enough to be worth noticing.
export function ArchiveTargetStatusIcon({ status }: { status: ArchiveTargetStatus }) {
  const reduced = useReducedMotion() ?? false;
  const [slowRefresh, setSlowRefresh] = useState(false);
  useEffect(() => {
    if (!status.refreshing) {
      setSlowRefresh(false);
      return;
    }
    const timer = setTimeout(() => setSlowRefresh(true), 400);
    return () => clearTimeout(timer);
  }, [status.refreshing]);

  return (
    <span className="target-icon">
      <motion.span
        key={status.state}
        className="target-icon-glyph"
        initial={reduced ? { opacity: 0 } : { opacity: 0, scale: 0.96 }}
        animate={{ opacity: slowRefresh && status.state !== "checking" ? 0.35 : 1, scale: 1 }}
        transition={{ duration: 0.16 }}
      >
        <StateGlyph state={status.state} />
      </motion.span>
      {slowRefresh && status.state !== "checking" && (
        <span className="target-icon-refresh">
          <Spinner size={12} />
        </span>
      )}
    </span>
  );
}
