import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { HashRouter } from "react-router";
import "./theme/tokens.css";
import "./theme/base.css";
import { isDesktopShell } from "./ipc/core";
import { importLegacyPreferences } from "./legacyPreferences";

const kBootstrapError =
  "凯林未能完成启动。请退出后重试；若问题持续，请保留日志并联系支持。";

function showBootstrapError(root: HTMLElement) {
  const block = document.createElement("div");
  block.id = "bootstrap-error";
  block.textContent = kBootstrapError;
  root.replaceChildren(block);
}

async function start() {
  const root = document.getElementById("root")!;
  try {
    if (isDesktopShell()) await importLegacyPreferences();
    const [{ App }, theme, uiVersion] = await Promise.all([
      import("./app/App"),
      import("./theme/theme"),
      import("./uiVersion"),
    ]);
    theme.applyTheme();
    theme.followSystemAppearance();
    document.documentElement.dataset.uiVersion = uiVersion.resolveUiVersion();
    createRoot(root).render(
      <StrictMode>
        <HashRouter>
          <App />
        </HashRouter>
      </StrictMode>,
    );
  } catch (error) {
    console.error("凯林启动失败", error);
    showBootstrapError(root);
  }
}

void start();
