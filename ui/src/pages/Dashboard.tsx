import { PageScaffold } from "./PageScaffold";

export default function Dashboard() {
  return <PageScaffold titleKey="nav.projects" />;
}
