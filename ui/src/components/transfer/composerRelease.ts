import { dropTransferPreviews, type PreviewComposer } from "../../ipc/commands/transfers";

// What a plan form does as it closes, for its effect's clean-up: a closed form starts nothing, so
// its preview goes now (a 100,000-file one holds about 10 MiB) rather than when seven other forms
// have planned. The id and revision are read at the close, not at the mount: the last revision
// asked covers a plan still answering, and a form shown again under the same id (React mounts a
// form twice in development) plans on with later ones. Nothing waits on the answer: the page may be
// going away, and a program that is gone keeps nothing.
export function releaseOnClose(
  id: { readonly current: string },
  revision: { readonly current: number },
  drop: (composer: PreviewComposer) => Promise<unknown> = dropTransferPreviews,
): () => void {
  return () => {
    drop({ id: id.current, revision: revision.current }).catch(() => undefined);
  };
}
