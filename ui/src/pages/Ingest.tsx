import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { PageScaffold } from "./PageScaffold";

export default function Ingest() {
  return <PageScaffold titleKey="ingest.title" subKey="ingest.sub" actions={<ReportsLauncher scope="cardCopy" />} />;
}
