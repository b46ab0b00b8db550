export type PermissionState =
  | "checking"
  | "allowed"
  | "alertsOff"
  | "notAllowed"
  | "notDetermined"
  | "limited"
  | "unknown";

export function permissionState(answer: unknown): PermissionState {
  const record = (answer ?? {}) as { authorization?: unknown; alertsEnabled?: unknown };
  switch (record.authorization) {
    case "denied":
      return "notAllowed";
    case "notDetermined":
      return "notDetermined";
    case "provisional":
    case "ephemeral":
      return "limited";
    case "authorized":
      return record.alertsEnabled === true ? "allowed" : "alertsOff";
    default:
      return "unknown";
  }
}

export const kPermissionTextKeys: Record<PermissionState, string> = {
  checking: "set.notificationPermissionChecking",
  allowed: "set.notificationPermissionAllowed",
  alertsOff: "set.notificationPermissionAlertsOff",
  notAllowed: "set.notificationPermissionNotAllowed",
  notDetermined: "set.notificationPermissionNotDetermined",
  limited: "set.notificationPermissionLimited",
  unknown: "set.notificationPermissionUnknown",
};
