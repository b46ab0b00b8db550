export function Spinner({ size = 16, label }: { size?: number; label?: string }) {
  return (
    <span
      className="spin-ring"
      style={{ ["--spin-size" as string]: `${size}px` }}
      role={label ? "status" : undefined}
      aria-label={label}
    />
  );
}

export function PageLoading() {
  return (
    <div className="page-loading">
      <Spinner size={24} />
    </div>
  );
}
