import { formatBytes } from "../../i18n/format";
import { useI18n } from "../../i18n/langStore";
import type { CameraSummary } from "./detailModel";
import { slotLabel } from "../../lib/presetNames";

const kBarColours = ["var(--video)", "var(--accent-text)", "var(--green)", "var(--arch)"];

// One bar per camera slot, as wide as its share of the copied bytes (never thinner than 4%).
export function CameraMix({ cameras }: { cameras: CameraSummary[] }) {
  const { t } = useI18n();
  const sum = cameras.reduce((total, camera) => total + camera.totalBytes, 0);
  return (
    <section className="pd-panel" data-layout-block="cameras">
      <h2>{t("detail.cameraMix")}</h2>
      {cameras.length === 0 ? (
        <p className="pd-empty">{t("detail.noCameraData")}</p>
      ) : (
        <ul className="pd-cameras">
          {cameras.map((camera, index) => (
            <li key={camera.slot}>
              <div className="pd-camera-line">
                <strong>{slotLabel(camera.slot, t)}</strong>
                <span>
                  {t("detail.cardCount", { n: camera.sessions })} · {formatBytes(camera.totalBytes)}
                </span>
              </div>
              <div className="pd-bar">
                <span
                  style={{
                    width: `${sum === 0 ? 0 : Math.max(4, (camera.totalBytes / sum) * 100)}%`,
                    background: kBarColours[index % kBarColours.length],
                  }}
                />
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
