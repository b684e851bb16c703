// The slide editor's ribbon, in the look of the word processor's: Home
// (slides, layout, duplicate, title alignment), Insert (text box, pictures,
// layout shortcuts), Design (themes), Transitions and SlideShow. Buttons
// never take the focus from a text being edited when pressed with the mouse.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";

import { LineIcon } from "../kit";
import {
  RibbonGroup as Group,
  RibbonTabs,
  RibbonTool as Tool,
} from "./RibbonParts";
import {
  TRANSITIONS,
  type LayoutKey,
  type TextAlign,
  type Transition,
} from "./slidesDocument";
import { LAYOUTS, THEMES, type Theme } from "./slidesLayouts";

// The ribbon's frame, groups and tools are the word processor's.
import "./WordProcessor.css";

export const SLIDE_RIBBON_TABS = [
  "Home",
  "Insert",
  "Design",
  "Transitions",
  "SlideShow",
] as const;
export type SlideRibbonTab = (typeof SLIDE_RIBBON_TABS)[number];

export const SHOW_HINT = "← → or Space to navigate";

const TRANSITION_LABELS: Record<Transition, string> = {
  none: "None",
  fade: "Fade",
  slide: "Slide",
  zoom: "Zoom",
};

export const transitionLabel = (transition: Transition) =>
  TRANSITION_LABELS[transition];

export interface SlidesRibbonProps {
  readOnly: boolean;
  layout: LayoutKey;
  titleAlign: TextAlign | null;
  transition: Transition;
  theme: Theme;
  onNewSlide: (layout: LayoutKey) => void;
  onLayout: (layout: LayoutKey) => void;
  onDuplicate: () => void;
  onAlign: (align: TextAlign) => void;
  onTextBox: () => void;
  onImageFile: () => void;
  onImageUrl: () => void;
  onTheme: (theme: Theme) => void;
  onTransition: (transition: Transition) => void;
  onTransitionToAll: () => void;
  onShow: (fromBeginning: boolean) => void;
}

export function SlidesRibbon(props: SlidesRibbonProps) {
  return (
    <RibbonTabs
      tabs={SLIDE_RIBBON_TABS}
      panel={(tab) => (
        <>
          {tab === "Home" ? <HomeTab {...props} /> : null}
          {tab === "Insert" ? <InsertTab {...props} /> : null}
          {tab === "Design" ? <DesignTab {...props} /> : null}
          {tab === "Transitions" ? <TransitionsTab {...props} /> : null}
          {tab === "SlideShow" ? <ShowTab {...props} /> : null}
        </>
      )}
    />
  );
}

const ALIGNS: readonly [TextAlign, string, string][] = [
  ["left", "Align Left", "M3 5h14M3 8.3h9M3 11.7h14M3 15h9"],
  ["center", "Align Center", "M3 5h14M5.5 8.3h9M3 11.7h14M5.5 15h9"],
  ["right", "Align Right", "M3 5h14M8 8.3h9M3 11.7h14M8 15h9"],
];

function HomeTab({
  readOnly,
  layout,
  titleAlign,
  onNewSlide,
  onLayout,
  onDuplicate,
  onAlign,
}: SlidesRibbonProps) {
  const [choosing, setChoosing] = useState(false);
  const ids = useId();
  const chooserRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const items = () => [
    ...(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ??
      []),
  ];
  /** Closes the chooser; `refocus` puts the focus back on its button. */
  const close = (refocus: boolean) => {
    setChoosing(false);
    if (refocus) chooserRef.current?.querySelector("button")?.focus();
  };

  // An opened chooser takes the focus on its first layout.
  useEffect(() => {
    if (choosing) {
      menuRef.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    }
  }, [choosing]);

  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const last = list.length - 1;
    const moves: Record<string, number> = {
      ArrowDown: at >= last ? 0 : at + 1,
      ArrowRight: at >= last ? 0 : at + 1,
      ArrowUp: at <= 0 ? last : at - 1,
      ArrowLeft: at <= 0 ? last : at - 1,
      Home: 0,
      End: last,
    };
    const next = moves[event.key];
    if (next !== undefined) {
      event.preventDefault();
      list[next]?.focus();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
    } else if (event.key === "Tab") {
      close(false);
    }
  };

  // A click anywhere else closes the chooser.
  useEffect(() => {
    if (!choosing) return;
    const onDown = (event: MouseEvent) => {
      if (
        event.target instanceof Node &&
        chooserRef.current?.contains(event.target) !== true
      ) {
        setChoosing(false);
      }
    };
    document.addEventListener("mousedown", onDown);
    return () => {
      document.removeEventListener("mousedown", onDown);
    };
  }, [choosing]);

  return (
    <>
      <Group label="Slides">
        <div ref={chooserRef} className="kv-sl-chooser">
          <Tool
            label="New Slide"
            tooltip="New Slide: choose its layout"
            disabled={readOnly}
            menu={{ open: choosing, id: `${ids}-menu` }}
            onPress={() => {
              setChoosing(!choosing);
            }}
          >
            ＋ New Slide
          </Tool>
          {choosing && !readOnly ? (
            <div
              ref={menuRef}
              id={`${ids}-menu`}
              className="kv-sl-chooser__menu"
              role="menu"
              aria-labelledby={`${ids}-choose`}
              onKeyDown={onMenuKey}
            >
              <p id={`${ids}-choose`} className="kv-sl-chooser__title">
                Choose Layout
              </p>
              {LAYOUTS.map((entry) => (
                <button
                  key={entry.key}
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  className="kv-sl-chooser__item"
                  onClick={() => {
                    close(true);
                    onNewSlide(entry.key);
                  }}
                >
                  <span
                    className={`kv-sl-chooser__icon is-${entry.key}`}
                    aria-hidden="true"
                  />
                  {entry.label}
                </button>
              ))}
            </div>
          ) : null}
        </div>
        <Tool
          label="Duplicate Slide"
          disabled={readOnly}
          onPress={onDuplicate}
        />
      </Group>
      <Group label="Layout">
        <select
          className="kv-wp-select"
          aria-label="Layout"
          title="Layout of this slide"
          disabled={readOnly}
          value={layout}
          onChange={(event) => {
            onLayout(event.target.value as LayoutKey);
          }}
        >
          {LAYOUTS.map((entry) => (
            <option key={entry.key} value={entry.key}>
              {entry.label}
            </option>
          ))}
        </select>
      </Group>
      <Group label="Title">
        <span className="kv-sl-ribbon__caption">Align:</span>
        {ALIGNS.map(([align, label, lines]) => (
          <Tool
            key={align}
            label={label}
            tooltip={`${label} (slide title)`}
            pressed={titleAlign === align}
            disabled={readOnly || titleAlign === null}
            onPress={() => {
              onAlign(align);
            }}
          >
            <LineIcon>
              <path d={lines} />
            </LineIcon>
          </Tool>
        ))}
      </Group>
    </>
  );
}

function InsertTab({
  readOnly,
  onTextBox,
  onImageFile,
  onImageUrl,
  onNewSlide,
}: SlidesRibbonProps) {
  return (
    <>
      <Group label="Elements">
        <Tool label="Text Box" disabled={readOnly} onPress={onTextBox}>
          <span className="kv-sl-ribbon__glyph" aria-hidden="true">
            T
          </span>
          Text Box
        </Tool>
        <Tool label="Image from File" disabled={readOnly} onPress={onImageFile}>
          <LineIcon>
            <rect x="2.5" y="3.5" width="15" height="13" rx="1.5" />
            <circle cx="13" cy="7.5" r="1.3" />
            <path d="M3 15l4.5-5 3.5 4 2-2 4 3" />
          </LineIcon>
          Image
        </Tool>
        <Tool label="Image by URL" disabled={readOnly} onPress={onImageUrl}>
          <LineIcon>
            <rect x="2.5" y="7" width="8" height="6" rx="3" />
            <rect x="9.5" y="7" width="8" height="6" rx="3" />
          </LineIcon>
          Image URL
        </Tool>
      </Group>
      <Group label="Slides">
        <Tool
          label="Two Column"
          tooltip="New Two Column slide"
          disabled={readOnly}
          onPress={() => {
            onNewSlide("twoColumn");
          }}
        />
        <Tool
          label="Section Header"
          tooltip="New Section Header slide"
          disabled={readOnly}
          onPress={() => {
            onNewSlide("sectionHeader");
          }}
        />
      </Group>
    </>
  );
}

function DesignTab({ readOnly, theme, onTheme }: SlidesRibbonProps) {
  return (
    <Group label="Themes">
      <span className="kv-sl-ribbon__caption">Theme:</span>
      <div className="kv-sl-themes">
        {THEMES.map((entry) => (
          <Tool
            key={entry.name}
            label={entry.name}
            tooltip={`Theme ${entry.name}`}
            pressed={theme.name === entry.name}
            disabled={readOnly}
            className="kv-sl-theme"
            onPress={() => {
              onTheme(entry);
            }}
          >
            <span
              className="kv-sl-theme__chip"
              style={{ background: entry.bg, color: entry.fg }}
              aria-hidden="true"
            >
              <span style={{ background: entry.accent }} />
            </span>
            {entry.name}
          </Tool>
        ))}
      </div>
    </Group>
  );
}

function TransitionsTab({
  readOnly,
  transition,
  onTransition,
  onTransitionToAll,
}: SlidesRibbonProps) {
  return (
    <>
      <Group label="Transition">
        <span className="kv-sl-ribbon__caption">Slide Transition:</span>
        {TRANSITIONS.map((entry) => (
          <Tool
            key={entry}
            label={transitionLabel(entry)}
            tooltip={`Transition: ${transitionLabel(entry)}`}
            pressed={transition === entry}
            disabled={readOnly}
            onPress={() => {
              onTransition(entry);
            }}
          />
        ))}
      </Group>
      <Group label="All Slides">
        <Tool
          label="Apply to All Slides"
          disabled={readOnly}
          onPress={onTransitionToAll}
        />
      </Group>
    </>
  );
}

function ShowTab({ onShow }: SlidesRibbonProps) {
  return (
    <Group label="Start Slideshow">
      <Tool
        label="From Current Slide"
        onPress={() => {
          onShow(false);
        }}
      >
        ▶ From Current Slide
      </Tool>
      <Tool
        label="From Beginning"
        onPress={() => {
          onShow(true);
        }}
      >
        ⏮ From Beginning
      </Tool>
      <span className="kv-sl-ribbon__hint">{SHOW_HINT}</span>
    </Group>
  );
}
