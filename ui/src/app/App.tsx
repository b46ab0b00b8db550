import { lazy, Suspense } from "react";
import { Navigate, Route, Routes } from "react-router";
import { PageLoading } from "../components/Spinner";
import "./frame.css";
import { Frame } from "./Frame";
import { OverlayLayer } from "./OverlayLayer";

// Each page loads on its first visit; the frame around it is already on screen.
const Dashboard = lazy(() => import("../pages/Dashboard"));
const ProjectDetail = lazy(() => import("../pages/ProjectDetail"));
const FileCopy = lazy(() => import("../pages/FileCopy"));
const Ingest = lazy(() => import("../pages/Ingest"));
const Presets = lazy(() => import("../pages/Presets"));
const Settings = lazy(() => import("../pages/Settings"));

export function App() {
  return (
    <>
      <Frame>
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
      </Frame>
      <OverlayLayer />
    </>
  );
}
