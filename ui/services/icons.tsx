// The few line icons of the document viewer, drawn on a 20-unit grid.
import type { ReactNode } from "react";

import { CloseIcon as KitCloseIcon, LineIcon } from "../kit";

function Icon({ children }: { children: ReactNode }) {
  return <LineIcon className="kv-viewer__icon">{children}</LineIcon>;
}

export const CloseIcon = () => <KitCloseIcon className="kv-viewer__icon" />;

export const SaveIcon = () => (
  <Icon>
    <path d="M10 3v9M6 8.5l4 4 4-4M4 15.5h12" />
  </Icon>
);

export const OpenIcon = () => (
  <Icon>
    <path d="M11.5 3.5h5v5M16.5 3.5L9.5 10.5M14.5 11.5v4a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1h4" />
  </Icon>
);

export const PinIcon = ({ filled }: { filled: boolean }) => (
  <Icon>
    <path
      d="M7.5 3h5l-.8 4.5 2.8 2.5v1.5h-9V10l2.8-2.5L7.5 3zM10 11.5V17"
      fill={filled ? "currentColor" : "none"}
    />
  </Icon>
);

export const DocumentIcon = () => (
  <Icon>
    <path d="M5.5 2.5h6l3.5 3.5v10.5a1 1 0 0 1-1 1h-8.5a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1z" />
    <path d="M11.5 2.5V6h3.5M7.5 10h5M7.5 13h5" />
  </Icon>
);

export const MinusIcon = () => (
  <Icon>
    <path d="M5 10h10" />
  </Icon>
);

export const PlusIcon = () => (
  <Icon>
    <path d="M10 5v10M5 10h10" />
  </Icon>
);
