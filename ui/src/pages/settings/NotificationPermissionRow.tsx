import { CircleCheck, RefreshCw, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n/langStore";
import {
  getSystemNotificationPermission,
  requestSystemNotificationPermission,
} from "../../ipc/commands/notifications";
import { kPermissionTextKeys, permissionState, type PermissionState } from "./notificationPermission";

// What the system allows Kelvarin to show, checked when the row appears, on request and whenever
// the window comes back to the front (the user may just have changed it in the system settings).
export function NotificationPermissionRow() {
  const { t } = useI18n();
  const [state, setState] = useState<PermissionState>("checking");
  const [requesting, setRequesting] = useState(false);
  const query = useRef(0);
  const mounted = useRef(true);

  const check = useCallback(async () => {
    const mine = ++query.current;
    setState("checking");
    let next: PermissionState;
    try {
      next = permissionState(await getSystemNotificationPermission());
    } catch {
      next = "unknown";
    }
    if (mounted.current && mine === query.current) setState(next);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void check();
    const onFocus = () => void check();
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [check]);

  const request = async () => {
    setRequesting(true);
    const mine = ++query.current;
    let next: PermissionState;
    try {
      next = permissionState(await requestSystemNotificationPermission());
    } catch {
      next = "unknown";
    }
    if (!mounted.current) return;
    setRequesting(false);
    if (mine === query.current) setState(next);
    void check();
  };

  const Icon = state === "checking" ? RefreshCw : state === "allowed" ? CircleCheck : TriangleAlert;
  return (
    <div className={`setting-row permission-row is-${state}`} role="status" aria-live="polite">
      <Icon className={`permission-icon${state === "checking" ? " is-spinning" : ""}`} size={15} aria-hidden="true" />
      <span className="permission-text">{t(kPermissionTextKeys[state])}</span>
      <div className="setting-row-control">
        {state === "notDetermined" && (
          <button type="button" className="btn btn-small" disabled={requesting} onClick={() => void request()}>
            {t("set.notificationPermissionRequest")}
          </button>
        )}
        <button type="button" className="btn btn-ghost btn-small" onClick={() => void check()}>
          <RefreshCw />
          {t("set.notificationPermissionRecheck")}
        </button>
      </div>
    </div>
  );
}
