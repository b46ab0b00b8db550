import { ChevronDown } from "lucide-react";
import { useId, useState, type ReactNode } from "react";

export interface DisclosureProps {
  title: ReactNode;
  icon?: ReactNode;
  trailing?: ReactNode;
  className?: string;
  children: ReactNode;
}

export function Disclosure({ title, icon, trailing, className, children }: DisclosureProps) {
  const [open, setOpen] = useState(false);
  const regionId = useId();
  return (
    <section className={`disclosure${open ? " is-open" : ""}${className ? ` ${className}` : ""}`}>
      <button
        type="button"
        className="disclosure-toggle"
        aria-expanded={open}
        aria-controls={regionId}
        onClick={() => setOpen((o) => !o)}
      >
        {icon}
        <span className="disclosure-title">{title}</span>
        {trailing !== undefined && <span className="disclosure-trailing">{trailing}</span>}
        <ChevronDown className="disclosure-chevron" size={15} />
      </button>
      <div id={regionId} className="disclosure-body" inert={!open} aria-hidden={!open} hidden={!open}>
        {children}
      </div>
    </section>
  );
}
