// The pieces the practical editors' ribbons share: the tab strip with its
// panel, groups of tools with their captions, the tool button and the colour
// swatches. Buttons never take the focus from the text, cell or slide being
// edited when pressed with the mouse.
import {
  useId,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";

import type { Swatch } from "./wordTools";

import "./WordProcessor.css";

export interface RibbonToolProps {
  /** The accessible name; also the tooltip unless one is given. */
  label: string;
  tooltip?: string;
  pressed?: boolean;
  /** A button opening a menu: whether the menu is open and its id. */
  menu?: { open: boolean; id: string };
  disabled?: boolean;
  onPress: () => void;
  children?: ReactNode;
  className?: string;
}

export function RibbonTool({
  label,
  tooltip,
  pressed,
  menu,
  disabled = false,
  onPress,
  children,
  className,
}: RibbonToolProps) {
  return (
    <button
      type="button"
      className={`kv-wp-tool${className === undefined ? "" : ` ${className}`}`}
      aria-label={children === undefined ? undefined : label}
      title={tooltip ?? label}
      disabled={disabled}
      {...(pressed === undefined ? {} : { "aria-pressed": pressed })}
      {...(menu === undefined
        ? {}
        : {
            "aria-haspopup": "menu" as const,
            "aria-expanded": menu.open,
            ...(menu.open ? { "aria-controls": menu.id } : {}),
          })}
      onMouseDown={(event) => {
        event.preventDefault();
      }}
      onClick={onPress}
    >
      {children ?? label}
    </button>
  );
}

export function RibbonGroup({
  label,
  stacked = false,
  children,
}: {
  label: string;
  /** The children are rows of tools, one above the other. */
  stacked?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="kv-wp-group" role="group" aria-label={label}>
      <div
        className={`kv-wp-group__tools${stacked ? " kv-wp-group__tools--stacked" : ""}`}
      >
        {children}
      </div>
      <span className="kv-wp-group__label" aria-hidden="true">
        {label}
      </span>
    </div>
  );
}

export function RibbonSwatches({
  label,
  swatches,
  current,
  disabled,
  onPick,
}: {
  label: string;
  swatches: readonly Swatch[];
  current: string | null | undefined;
  disabled: boolean;
  onPick: (value: string) => void;
}) {
  const shown = current?.toLowerCase();
  return (
    <div className="kv-wp-swatches">
      {swatches.map((swatch) => (
        <RibbonTool
          key={swatch.value}
          label={`${label} ${swatch.name} (${swatch.value})`}
          pressed={shown === swatch.value.toLowerCase()}
          disabled={disabled}
          className="kv-wp-swatch"
          onPress={() => {
            onPick(swatch.value);
          }}
        >
          <span
            className="kv-wp-swatch__chip"
            style={{ background: swatch.value }}
          />
        </RibbonTool>
      ))}
    </div>
  );
}

/**
 * The ribbon: a strip of tabs (arrows, Home and End move between them) and
 * the open tab's panel, which `panel` draws.
 */
export function RibbonTabs<Tab extends string>({
  tabs,
  panel,
}: {
  tabs: readonly [Tab, ...Tab[]];
  panel: (tab: Tab) => ReactNode;
}) {
  const [tab, setTab] = useState<Tab>(tabs[0]);
  const ids = useId();
  const tabsRef = useRef<HTMLDivElement>(null);

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = tabs.indexOf(tab);
    const count = tabs.length;
    const moves: Record<string, number> = {
      ArrowRight: (index + 1) % count,
      ArrowLeft: (index - 1 + count) % count,
      Home: 0,
      End: count - 1,
    };
    const next = moves[event.key];
    if (next === undefined) return;
    event.preventDefault();
    setTab(tabs[next] ?? tab);
    const buttons =
      tabsRef.current?.querySelectorAll<HTMLElement>('[role="tab"]');
    buttons?.[next]?.focus();
  };

  return (
    <div className="kv-wp-ribbon">
      <div
        ref={tabsRef}
        className="kv-wp-ribbon__tabs"
        role="tablist"
        aria-label="Ribbon"
        onKeyDown={onTabKey}
      >
        {tabs.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            id={`${ids}-${name}`}
            className="kv-wp-ribbon__tab"
            aria-selected={name === tab}
            aria-controls={`${ids}-panel`}
            tabIndex={name === tab ? 0 : -1}
            onMouseDown={(event) => {
              event.preventDefault();
            }}
            onClick={() => {
              setTab(name);
            }}
          >
            {name}
          </button>
        ))}
      </div>
      <div
        id={`${ids}-panel`}
        className="kv-wp-ribbon__panel"
        role="tabpanel"
        aria-labelledby={`${ids}-${tab}`}
      >
        {panel(tab)}
      </div>
    </div>
  );
}
