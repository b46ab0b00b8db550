import markUrl from "../assets/kelvarin-mark.svg";

export function ProductMark({ size = 34, className }: { size?: number; className?: string }) {
  return <img src={markUrl} width={size} height={size} alt="" draggable={false} className={className} />;
}
