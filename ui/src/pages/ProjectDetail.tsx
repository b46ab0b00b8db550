import { PageScaffold } from "./PageScaffold";

export default function ProjectDetail() {
  return <PageScaffold titleKey="nav.projects" />;
}
