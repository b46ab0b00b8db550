import { invoke } from "../core";
import type { NotificationActivation } from "../types";

export const takeNotificationActivations = () =>
  invoke<NotificationActivation[]>("take_notification_activations");
export const acknowledgeNotificationActivations = (through: string | number) =>
  invoke<void>("acknowledge_notification_activations", { through });
export const getSystemNotificationPermission = () =>
  invoke<Record<string, unknown>>("get_system_notification_permission");
export const requestSystemNotificationPermission = () =>
  invoke<Record<string, unknown>>("request_system_notification_permission");
