import type { CSSProperties, ReactNode } from "react";

import "./Spinner.css";

export interface SpinnerProps {
  /** Accessible name of the progress indicator. */
  label: string;
  /** Outer diameter in pixels. */
  size?: number;
  /** Ring thickness in units of a 48-unit circle. */
  thickness?: number;
  /** Shown in the middle of the ring, e.g. the product mark. */
  children?: ReactNode;
}

/** An indeterminate progress ring. */
export function Spinner({
  label,
  size = 32,
  thickness = 3,
  children,
}: SpinnerProps) {
  const style = {
    "--kv-spinner-size": `${String(size)}px`,
    "--kv-spinner-stroke": String(thickness),
  } as CSSProperties;
  return (
    <span
      className="kv-spinner"
      role="progressbar"
      aria-label={label}
      aria-busy="true"
      style={style}
    >
      <svg
        className="kv-spinner__ring"
        viewBox="0 0 48 48"
        aria-hidden="true"
        focusable="false"
      >
        <circle className="kv-spinner__track" cx="24" cy="24" r="21" />
        <circle
          className="kv-spinner__arc"
          cx="24"
          cy="24"
          r="21"
          pathLength="100"
        />
      </svg>
      {children !== undefined && (
        <span className="kv-spinner__content">{children}</span>
      )}
    </span>
  );
}
