import { LogoMark } from "./Logo";
import { Spinner } from "./Spinner";

import "./StartupScreen.css";

export const LOADING_WORKSPACE_TEXT = "Loading workspace...";

export interface StartupScreenProps {
  label?: string;
}

/** The product mark inside a progress ring, the name and what is loading. */
export function StartupScreen({
  label = LOADING_WORKSPACE_TEXT,
}: StartupScreenProps) {
  return (
    <main className="kv-startup">
      <div className="kv-startup__content">
        <Spinner label={label} size={112} thickness={1.6}>
          <LogoMark size={60} decorative />
        </Spinner>
        <p className="kv-startup__name">
          <strong>Varnel</strong> <span>Korvane</span>
        </p>
        <p className="kv-startup__label" role="status">
          {label}
        </p>
      </div>
    </main>
  );
}
