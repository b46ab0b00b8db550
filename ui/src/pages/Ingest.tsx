import { PageScaffold } from "./PageScaffold";

export default function Ingest() {
  return <PageScaffold titleKey="ingest.title" subKey="ingest.sub" />;
}
