import { PageScaffold } from "./PageScaffold";

export default function FileCopy() {
  return <PageScaffold titleKey="transfer.title" subKey="transfer.subtitle" />;
}
