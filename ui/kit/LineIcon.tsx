// Line icons drawn on a square grid with the current text colour: the one
// frame every icon of the interface shares, and the icons several screens use.
import type { ReactNode } from "react";

export interface LineIconProps {
  children: ReactNode;
  /** The screen's own class, for its size and placement. */
  className?: string;
  /** Width and height in pixels. */
  size?: number;
  /** Units of the drawing grid; paths are drawn on it. */
  grid?: number;
}

export function LineIcon({
  children,
  className,
  size = 16,
  grid = 20,
}: LineIconProps) {
  return (
    <svg
      className={className}
      viewBox={`0 0 ${String(grid)} ${String(grid)}`}
      width={size}
      height={size}
      aria-hidden="true"
      focusable="false"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {children}
    </svg>
  );
}

/** A cross on the 20-unit grid. */
export function CloseIcon({ className }: { className?: string }) {
  return (
    <LineIcon {...(className === undefined ? {} : { className })}>
      <path d="M5 5l10 10M15 5L5 15" />
    </LineIcon>
  );
}
