import { ReportsLauncher } from "../components/reports/ReportsLauncher";
import { PageScaffold } from "./PageScaffold";

export default function FileCopy() {
  return (
    <PageScaffold titleKey="transfer.title" subKey="transfer.subtitle" actions={<ReportsLauncher scope="transfers" />} />
  );
}
