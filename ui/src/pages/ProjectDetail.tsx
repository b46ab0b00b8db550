import { useParams } from "react-router";
import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { PageScaffold } from "./PageScaffold";

export default function ProjectDetail() {
  const { id } = useParams();
  return <PageScaffold titleKey="nav.projects" actions={id ? <ReportsLauncher scope="all" projectId={id} /> : undefined} />;
}
