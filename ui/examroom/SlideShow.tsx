// A slide drawn as it is (for the show and the canvas), and the full-screen
// slideshow: the slide 960 pixels wide on black, its speaker notes, the
// position, and the keys to move through the deck. Every text is drawn as
// text; a picture only from an address that may be shown.
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { CloseIcon, keepTabInside, useDialogFocus } from "../kit";
import {
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  positionText,
  showKey,
  shownPicture,
  type Master,
  type Slide,
  type SlideElement,
} from "./slidesDocument";

export const BLANK_SLIDE_TEXT = "Blank Slide — use Insert tab to add elements";
export const NO_IMAGE_TEXT = "No Image";
export const SHOW_WIDTH = 960;

export function elementBox(element: SlideElement) {
  return {
    left: element.x,
    top: element.y,
    width: element.width,
    height: element.height,
    zIndex: element.zIndex,
  };
}

export function textLook(element: SlideElement, master: Master) {
  return {
    fontSize: element.style.fontSize,
    fontWeight: element.style.bold ? 700 : 400,
    color: element.style.color === "" ? master.titleColor : element.style.color,
    textAlign: element.style.align,
    fontFamily: `${master.fontFamily}, Carlito, "Liberation Sans", Arial, sans-serif`,
  };
}

export function Picture({ element }: { element: SlideElement }) {
  const address = shownPicture(element.content);
  return address === null ? (
    <div className="kv-sl-el__empty">{NO_IMAGE_TEXT}</div>
  ) : (
    <img className="kv-sl-el__img" src={address} alt="" draggable={false} />
  );
}

/**
 * The 720 × 405 slide scaled by `scale`; `renderElement` may draw an
 * element itself (the editor's editable texts), else it is drawn as is.
 */
export function SlideFace({
  slide,
  master,
  scale,
  renderElement,
  children,
}: {
  slide: Slide;
  master: Master;
  scale: number;
  renderElement?: (element: SlideElement) => ReactNode;
  children?: ReactNode;
}) {
  // In the deck's order, so that Tab reads a slide from its title down; each
  // element's z-index (in its box) decides what is drawn above what.
  const elements = slide.elements;
  return (
    <div
      className="kv-sl-face"
      style={{ width: CANVAS_WIDTH * scale, height: CANVAS_HEIGHT * scale }}
    >
      <div
        className="kv-sl-face__slide"
        style={{
          width: CANVAS_WIDTH,
          height: CANVAS_HEIGHT,
          transform: `scale(${String(scale)})`,
          background: master.bgColor,
        }}
      >
        {elements.length === 0 ? (
          <p className="kv-sl-face__blank">{BLANK_SLIDE_TEXT}</p>
        ) : null}
        {elements.map((element) => (
          <Fragment key={element.id}>
            {renderElement?.(element) ?? (
              <div
                className={`kv-sl-el kv-sl-el--${element.type}`}
                style={{
                  ...elementBox(element),
                  ...(element.type === "text" ? textLook(element, master) : {}),
                }}
              >
                {element.type === "text" ? (
                  element.content
                ) : (
                  <Picture element={element} />
                )}
              </div>
            )}
          </Fragment>
        ))}
        {children}
      </div>
    </div>
  );
}

export function SlideShow({
  slides,
  master,
  start,
  onClose,
}: {
  slides: readonly Slide[];
  master: Master;
  start: number;
  onClose: () => void;
}) {
  const [index, setIndex] = useState(() =>
    Math.min(Math.max(0, start), Math.max(0, slides.length - 1)),
  );
  const boxRef = useRef<HTMLDivElement>(null);
  const count = slides.length;
  const shown = Math.min(index, Math.max(0, count - 1));
  const slide = slides[shown];

  // The focus goes into the show, stays there, and returns to where it was.
  useDialogFocus(boxRef);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const box = boxRef.current;
      if (event.key === "Tab" && box !== null) {
        // Tab stays in the show, also when its focused button went disabled.
        if (box.contains(document.activeElement)) {
          keepTabInside(event, box);
        } else {
          event.preventDefault();
          box.focus();
        }
        return;
      }
      const step = showKey(shown, count, event.key);
      if (step === null) return;
      event.preventDefault();
      event.stopPropagation();
      if (step === "close") onClose();
      else setIndex(step.index);
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
    };
  }, [shown, count, onClose]);

  // Drawn at the end of the page, above every layer of the exam player.
  return createPortal(
    <div
      ref={boxRef}
      className="kv-sl-show"
      role="dialog"
      aria-modal="true"
      aria-label="Slideshow"
      tabIndex={-1}
    >
      <button
        type="button"
        className="kv-sl-show__close"
        aria-label="Close Slideshow"
        title="Close (Esc)"
        onClick={onClose}
      >
        <CloseIcon />
      </button>
      <div className="kv-sl-show__stage">
        {slide === undefined ? null : (
          <SlideFace
            slide={slide}
            master={master}
            scale={SHOW_WIDTH / CANVAS_WIDTH}
          />
        )}
      </div>
      <div className="kv-sl-show__bar">
        <button
          type="button"
          className="kv-sl-show__nav"
          disabled={shown <= 0}
          onClick={() => {
            setIndex(Math.max(0, shown - 1));
          }}
        >
          ← Previous
        </button>
        <span className="kv-sl-show__position" aria-live="polite">
          {positionText(shown, count)}
        </span>
        <button
          type="button"
          className="kv-sl-show__nav"
          disabled={shown >= count - 1}
          onClick={() => {
            setIndex(Math.min(count - 1, shown + 1));
          }}
        >
          Next →
        </button>
      </div>
      <section className="kv-sl-show__notes" aria-label="Speaker Notes">
        <h2>Speaker Notes</h2>
        <p>{slide?.notes ?? ""}</p>
      </section>
    </div>,
    document.body,
  );
}
