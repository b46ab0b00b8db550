import { describe, expect, it, vi } from "vitest";
import type { PreviewComposer } from "../../ipc/commands/transfers";
import { releaseOnClose } from "./composerRelease";

describe("releaseOnClose", () => {
  it("lets go of the form's previews up to the last revision it asked, read as it closes", async () => {
    const dropped: PreviewComposer[] = [];
    const id = { current: "form-a" };
    const revision = { current: 0 };
    const close = releaseOnClose(id, revision, async (composer) => void dropped.push(composer));
    revision.current = 3; // planned three times after the mount
    close();
    expect(dropped).toEqual([{ id: "form-a", revision: 3 }]);
  });

  it("does not fail the close when the program is gone", async () => {
    const failing = vi.fn(() => Promise.reject(new Error("connection refused")));
    const close = releaseOnClose({ current: "form-a" }, { current: 1 }, failing);
    expect(close).not.toThrow();
    await Promise.resolve();
    expect(failing).toHaveBeenCalledOnce();
  });
});
