import { lazy, Suspense, useCallback, useState } from "react";
import { Navigate, Route, Routes } from "react-router";
import { PageLoading } from "../components/Spinner";
import "./frame.css";
import { Frame } from "./Frame";
import { OverlayLayer } from "./OverlayLayer";
import { PageErrorBoundary } from "./PageErrorBoundary";

// Each page loads on its first visit; the frame around it is already on screen. A page whose
// code failed to load is remembered as failed by its lazy wrapper, so trying again makes new
// wrappers (pages that did load come straight from the module cache).
function lazyPages() {
  return {
    Dashboard: lazy(() => import("../pages/Dashboard")),
    ProjectDetail: lazy(() => import("../pages/ProjectDetail")),
    FileCopy: lazy(() => import("../pages/FileCopy")),
    Ingest: lazy(() => import("../pages/Ingest")),
    Presets: lazy(() => import("../pages/Presets")),
    Settings: lazy(() => import("../pages/Settings")),
  };
}

export function App() {
  const [{ Dashboard, ProjectDetail, FileCopy, Ingest, Presets, Settings }, setPages] = useState(lazyPages);
  const retry = useCallback(() => setPages(lazyPages()), []);
  return (
    <>
      <Frame>
        <PageErrorBoundary onRetry={retry}>
          <Suspense fallback={<PageLoading />}>
            <Routes>
              <Route path="/" element={<Navigate to="/projects" replace />} />
              <Route path="/projects" element={<Dashboard />} />
              <Route path="/projects/:id" element={<ProjectDetail />} />
              <Route path="/copy" element={<FileCopy />} />
              <Route path="/ingest" element={<Ingest />} />
              <Route path="/presets" element={<Presets />} />
              <Route path="/settings" element={<Settings />} />
              <Route path="*" element={<Navigate to="/projects" replace />} />
            </Routes>
          </Suspense>
        </PageErrorBoundary>
      </Frame>
      <OverlayLayer />
    </>
  );
}
