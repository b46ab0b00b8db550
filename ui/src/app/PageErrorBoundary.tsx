import { RotateCw, TriangleAlert } from "lucide-react";
import { Component, useEffect, useRef, type ErrorInfo, type ReactNode } from "react";
import { useI18n } from "../i18n/langStore";
import { useProgramAnswersAgain } from "../ipc/stores/connectionStore";
import { formatError } from "./formatError";

interface BoundaryProps {
  onRetry: () => void;
  children: ReactNode;
}

// A page that cannot be shown (its code did not load because the program stopped or restarted,
// or it failed while drawing) leaves the frame standing and says why, in the user's language,
// with a way to try again; the window never goes blank.
export class PageErrorBoundary extends Component<BoundaryProps, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.warn("页面未能显示", error, info.componentStack);
  }

  private retry = () => {
    this.setState({ error: null, failed: false });
    this.props.onRetry();
  };

  render() {
    if (this.state.failed) return <PageFailed error={this.state.error} onRetry={this.retry} />;
    return this.props.children;
  }
}

function PageFailed({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const { t } = useI18n();
  const retryRef = useRef<HTMLButtonElement | null>(null);
  // Keyboard users land on the way out rather than on the page body.
  useEffect(() => {
    if (!document.activeElement || document.activeElement === document.body) retryRef.current?.focus();
  }, []);
  // A page whose code did not load while nothing answered is tried again once the program answers.
  useProgramAnswersAgain(onRetry);
  const [head, ...details] = formatError(error, t).split("\n");
  return (
    <section className="page-failed" role="alert" aria-labelledby="page-failed-title">
      <TriangleAlert size={22} className="page-failed-icon" aria-hidden="true" />
      <h1 id="page-failed-title" className="page-failed-title">
        {t("app.pageFailedTitle")}
      </h1>
      <p className="page-failed-body">{head}</p>
      {details.length > 0 && <p className="page-failed-details">{details.join("\n")}</p>}
      <button ref={retryRef} type="button" className="btn btn-primary" onClick={onRetry}>
        <RotateCw />
        {t("app.retry")}
      </button>
    </section>
  );
}
