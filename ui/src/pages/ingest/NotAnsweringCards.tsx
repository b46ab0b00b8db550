import type { Translate } from "../../i18n/translate";
import type { VolumeInfo } from "../../ipc/types";

// Cards the program sees mounted but could not read in time: named with their place, so the user
// knows which reader to look at, and never offered for a copy.
export function NotAnsweringCards({ volumes, t }: { volumes: VolumeInfo[]; t: Translate }) {
  const silent = volumes.filter((volume) => volume.notAnswering);
  if (silent.length === 0) return null;
  return (
    <ul className="ingest-silent-cards" role="status">
      {silent.map((volume) => (
        <li key={volume.mountPoint}>
          <strong>{t("ingest.cardNotAnswering", { card: volume.label || volume.mountPoint })}</strong>
          <span className="ingest-silent-path">{volume.mountPoint}</span>
          <span>{t("ingest.cardNotAnsweringDesc")}</span>
        </li>
      ))}
    </ul>
  );
}
