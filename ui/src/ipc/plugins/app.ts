import { invoke } from "../core";

export const appVersion = () => invoke<string>("plugin:app|version");
export const appName = () => invoke<string>("plugin:app|name");
export const appIdentifier = () => invoke<string>("plugin:app|identifier");

// The frameless top edge moves the window through this command; headless it is refused, and
// that is of no consequence.
export const startDragging = () => invoke<null>("plugin:window|start_dragging");
