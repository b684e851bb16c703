// The workspace frame's line icons: one per navigation icon name, and the
// few the frame's own controls use. All are drawn on the 20-unit grid.
import type { ReactNode } from "react";

import { LineIcon } from "../kit";
import type { NavIconName } from "./shellTypes";

const NAV_PATHS: Record<NavIconName, ReactNode> = {
  dashboard: (
    <>
      <rect x="3" y="3" width="6" height="7" rx="1.2" />
      <rect x="11" y="3" width="6" height="4" rx="1.2" />
      <rect x="11" y="9" width="6" height="8" rx="1.2" />
      <rect x="3" y="12" width="6" height="5" rx="1.2" />
    </>
  ),
  people: (
    <>
      <circle cx="7.5" cy="7" r="2.8" />
      <path d="M2.5 16.5c.5-2.8 2.5-4.3 5-4.3s4.5 1.5 5 4.3" />
      <path d="M13 4.6a2.6 2.6 0 0 1 0 4.9M14.6 12.4c1.6.5 2.6 1.9 2.9 4.1" />
    </>
  ),
  book: (
    <>
      <path d="M10 5.5C8.5 4.3 6.3 3.8 3 4v11.5c3.3-.2 5.5.3 7 1.5 1.5-1.2 3.7-1.7 7-1.5V4c-3.3-.2-5.5.3-7 1.5z" />
      <path d="M10 5.5V17" />
    </>
  ),
  clipboard: (
    <>
      <rect x="4" y="4" width="12" height="13.5" rx="1.6" />
      <path d="M7.5 2.5h5v3h-5z" />
      <path d="M7 10h6M7 13.5h4" />
    </>
  ),
  chart: (
    <>
      <path d="M3 17h14" />
      <path d="M5.5 14v-4M10 14V5M14.5 14V8" />
    </>
  ),
  bell: (
    <>
      <path d="M5 14V9a5 5 0 0 1 10 0v5l1.5 1.5h-13z" />
      <path d="M8.3 17.5a1.9 1.9 0 0 0 3.4 0" />
    </>
  ),
  megaphone: (
    <>
      <path d="M3 8v4h3l7 4V4L6 8z" />
      <path d="M6 12l1 4.5h2.2L8.6 13M15.5 8a2.5 2.5 0 0 1 0 4" />
    </>
  ),
  money: (
    <>
      <rect x="2.5" y="5" width="15" height="10" rx="1.6" />
      <circle cx="10" cy="10" r="2.3" />
      <path d="M5.5 8v4M14.5 8v4" />
    </>
  ),
  settings: (
    <>
      <circle cx="10" cy="10" r="2.5" />
      <path d="M10 2.5v2.2M10 15.3v2.2M2.5 10h2.2M15.3 10h2.2M4.7 4.7l1.6 1.6M13.7 13.7l1.6 1.6M4.7 15.3l1.6-1.6M13.7 6.3l1.6-1.6" />
    </>
  ),
  building: (
    <>
      <path d="M3.5 17.5V4.5l7-2v15M10.5 6.5l6 2v9" />
      <path d="M2 17.5h16M6 7h2M6 10h2M6 13h2M13 10.5h1.5M13 13.5h1.5" />
    </>
  ),
  shield: (
    <>
      <path d="M10 2.5l6 2.3v4.7c0 3.8-2.5 6.6-6 8-3.5-1.4-6-4.2-6-8V4.8z" />
      <path d="M7.3 10l2 2 3.5-3.8" />
    </>
  ),
  exam: (
    <>
      <rect x="3.5" y="3" width="13" height="14" rx="1.6" />
      <path d="M6.5 7.5l1 1 2-2M11.5 7.5h2.5M6.5 12.5l1 1 2-2M11.5 12.5h2.5" />
    </>
  ),
};

/** The icon of a navigation item; a small dot when it names none. */
export function NavIcon({
  name,
  className,
}: {
  name: NavIconName | undefined;
  className?: string;
}) {
  const paths =
    name === undefined ? (
      <circle cx="10" cy="10" r="2" fill="currentColor" />
    ) : (
      NAV_PATHS[name]
    );
  return (
    <LineIcon {...(className === undefined ? {} : { className })}>
      {paths}
    </LineIcon>
  );
}

type IconProps = { className?: string };

function icon(paths: ReactNode) {
  return function FrameIcon({ className }: IconProps) {
    return (
      <LineIcon {...(className === undefined ? {} : { className })}>
        {paths}
      </LineIcon>
    );
  };
}

export const BellIcon = icon(NAV_PATHS.bell);

export const SyncIcon = icon(
  <>
    <path d="M16 8.5A6.2 6.2 0 0 0 4.6 6.4M4 11.5a6.2 6.2 0 0 0 11.4 2.1" />
    <path d="M4.2 3.5v3.2h3.2M15.8 16.5v-3.2h-3.2" />
  </>,
);

export const OfflineIcon = icon(
  <>
    <path d="M3 3l14 14" />
    <path d="M6.3 7.4A5 5 0 0 0 5 11a3.5 3.5 0 0 0 .5 7H14M15.6 15.4A3 3 0 0 0 14.5 10a5 5 0 0 0-6.9-4.3" />
  </>,
);

export const UpdatesIcon = icon(
  <>
    <path d="M10 3v9.5M6 9l4 4 4-4" />
    <path d="M3.5 14.5v1.5a1.5 1.5 0 0 0 1.5 1.5h10a1.5 1.5 0 0 0 1.5-1.5v-1.5" />
  </>,
);

export const ChevronIcon = icon(<path d="M7.5 5l5 5-5 5" />);

export const CollapseIcon = icon(
  <>
    <rect x="2.5" y="3.5" width="15" height="13" rx="1.6" />
    <path d="M7.5 3.5v13M13.5 8l-2 2 2 2" />
  </>,
);

export const ExpandIcon = icon(
  <>
    <rect x="2.5" y="3.5" width="15" height="13" rx="1.6" />
    <path d="M7.5 3.5v13M11.5 8l2 2-2 2" />
  </>,
);

export const MenuIcon = icon(<path d="M3.5 5.5h13M3.5 10h13M3.5 14.5h13" />);

export const SwitchIcon = icon(
  <>
    <path d="M4 7h11.5l-3-3M16 13H4.5l3 3" />
  </>,
);

export const LogOutIcon = icon(
  <>
    <path d="M8 3.5H5A1.5 1.5 0 0 0 3.5 5v10A1.5 1.5 0 0 0 5 16.5h3" />
    <path d="M12.5 6.5L16 10l-3.5 3.5M16 10H8" />
  </>,
);

export const BackIcon = icon(<path d="M12.5 5l-5 5 5 5" />);

export const KeyIcon = icon(
  <>
    <circle cx="7" cy="12.5" r="3.5" />
    <path d="M9.5 10l7-7M14 5.5l2 2M12 7.5l1.5 1.5" />
  </>,
);

export const SunIcon = icon(
  <>
    <circle cx="10" cy="10" r="3.2" />
    <path d="M10 2.5v1.8M10 15.7v1.8M2.5 10h1.8M15.7 10h1.8M4.7 4.7l1.3 1.3M14 14l1.3 1.3M4.7 15.3L6 14M14 6l1.3-1.3" />
  </>,
);

export const MoonIcon = icon(
  <path d="M16 12.3A6.5 6.5 0 0 1 7.7 4a6.5 6.5 0 1 0 8.3 8.3z" />,
);
