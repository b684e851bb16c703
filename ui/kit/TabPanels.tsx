import { Fragment, useState, type ReactNode } from "react";

export interface TabPanel {
  id: string;
  render: () => ReactNode;
  /** Destroy the panel when its tab is left instead of keeping it hidden. */
  unloadOnExit?: boolean;
}

export interface TabPanelsProps {
  activeTab: string;
  /** Opened panels are forgotten when this changes (another user or campus). */
  scope: string;
  panels: readonly TabPanel[];
}

interface Opened {
  readonly scope: string;
  readonly tabs: ReadonlySet<string>;
}

/**
 * The content of a workspace's tabs. A panel is created the first time its
 * tab is active and then kept, hidden, while other tabs are shown, so its
 * scroll position, filters and drafts survive tab switches.
 */
export function TabPanels({ activeTab, scope, panels }: TabPanelsProps) {
  const [opened, setOpened] = useState<Opened>(() => ({
    scope,
    tabs: new Set([activeTab]),
  }));

  // Adjusted while rendering, from what the previous render saw: a new scope
  // starts over, a newly active tab joins the opened set.
  let current = opened;
  if (current.scope !== scope) {
    current = { scope, tabs: new Set([activeTab]) };
  } else if (!current.tabs.has(activeTab)) {
    current = { scope, tabs: new Set([...current.tabs, activeTab]) };
  }
  if (current !== opened) setOpened(current);

  return (
    <Fragment key={current.scope}>
      {panels.map((panel) => {
        const active = panel.id === activeTab;
        if (!active && (panel.unloadOnExit || !current.tabs.has(panel.id))) {
          return null;
        }
        return (
          <div
            key={panel.id}
            className="kv-tab-panel"
            data-tab-panel={panel.id}
            hidden={!active}
          >
            {panel.render()}
          </div>
        );
      })}
    </Fragment>
  );
}
