// The practical task's slide editor: a ribbon, the list of slides, the
// 720 × 405 canvas with its editable texts and pictures, the speaker notes
// and the full-screen slideshow. Its whole state is the presentation
// document, reported as JSON text on every change. Read only, nothing can
// change, but the slideshow still runs.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ChangeEvent,
  type CSSProperties,
  type KeyboardEvent,
} from "react";

import {
  addImage,
  addTextBox,
  alignTitle,
  applyTheme,
  applyTransitionToAll,
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  deleteSlide,
  duplicateSlide,
  insertSlideAfter,
  moveSlide,
  newSlide,
  positionText,
  readPresentation,
  setElementContent,
  setLayout,
  setNotes,
  setTransition,
  slideTitle,
  thumbnailBody,
  thumbnailTitle,
  stampPresentation,
  type LayoutKey,
  type Presentation,
  type Slide,
  type SlideElement,
} from "./slidesDocument";
import { pictureForSlide } from "./slidesImage";
import { WHITE_THEME, type Theme } from "./slidesLayouts";
import { SlidesRibbon, transitionLabel } from "./SlidesRibbon";
import {
  elementBox,
  Picture,
  SlideFace,
  SlideShow,
  textLook,
} from "./SlideShow";
import type { PartEditorProps } from "./WordProcessor";
import { WordPrompt } from "./WordRibbon";
import { IMAGE_PROMPT, imageAddressChoice } from "./wordTools";

import "./SlidesEditor.css";

export const NOTES_PLACEHOLDER = "Add speaker notes for this slide here…";
export const notesLabel = (number: number) => `Speaker Notes — Slide ${number}`;

/** What the editor holds: the deck, and the texts it was read from or reported. */
interface Held {
  /** The last value the parent gave. */
  given: string;
  /** The last text taken from the parent or reported to it. */
  known: string;
  deck: Presentation;
}

/** The canvas scale that fits the slide into a box, never above 1 (nor below 0.25). */
export function fitScale(width: number, height: number): number {
  if (width <= 0 || height <= 0) return 1;
  const scale = Math.min(1, width / CANVAS_WIDTH, height / CANVAS_HEIGHT);
  return Math.max(0.25, scale);
}

function useFitScale() {
  const ref = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const box = ref.current;
    if (box === null || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const style = getComputedStyle(box);
      const across =
        parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      const down =
        parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
      setScale(
        fitScale(
          box.clientWidth - (across || 0),
          box.clientHeight - (down || 0),
        ),
      );
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => {
      observer.disconnect();
    };
  }, []);
  return [ref, scale] as const;
}

/**
 * A text being edited: focused with the caret at its end. Escape ends the
 * editing (`onDone`), and so does the focus leaving it for another control
 * (`onLeave`), as a click outside does.
 */
function EditingText({
  look,
  value,
  onChange,
  onDone,
  onLeave,
}: {
  look: CSSProperties;
  value: string;
  onChange: (text: string) => void;
  onDone: () => void;
  onLeave: () => void;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const field = ref.current;
    if (field === null) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  }, []);
  return (
    <textarea
      ref={ref}
      className="kv-sl-el__input"
      aria-label="Slide text"
      style={look}
      value={value}
      spellCheck
      onChange={(event) => {
        onChange(event.target.value);
      }}
      onBlur={(event) => {
        // Not when the window alone loses the focus.
        if (event.relatedTarget instanceof Element) onLeave();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          onDone();
        }
      }}
    />
  );
}

export function SlidesEditor({ value, readOnly, onChange }: PartEditorProps) {
  const [held, setHeld] = useState<Held>(() => ({
    given: value,
    known: value,
    deck: readPresentation(value),
  }));
  // A new value from the parent is taken unless it is what was last reported.
  let current = held;
  if (value !== held.given) {
    current =
      value === held.known
        ? { ...held, given: value }
        : { given: value, known: value, deck: readPresentation(value) };
    setHeld(current);
  }
  const deck = current.deck;

  const [chosen, setChosen] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [theme, setTheme] = useState<Theme>(WHITE_THEME);
  const [show, setShow] = useState<number | null>(null);
  const [prompt, setPrompt] = useState<{ error: string | null } | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const [canvasRef, scale] = useFitScale();
  // Where the focus goes once the page shows a change made from the keyboard
  // (a selector inside the editor, or the control that had it before).
  const refocus = useRef<string | HTMLElement | null>(null);
  useEffect(() => {
    const target = refocus.current;
    if (target === null) return;
    refocus.current = null;
    const element =
      typeof target === "string"
        ? rootRef.current?.querySelector<HTMLElement>(target)
        : target;
    if (element?.isConnected === true) element.focus();
  });
  const thumbAt = (position: number) =>
    `.kv-sl-thumb__row:nth-child(${String(position + 1)}) .kv-sl-thumb`;

  const index = Math.min(chosen, deck.slides.length - 1);
  const slide = deck.slides[index] as Slide;
  const title = slideTitle(slide);

  // The current slide stays in view in a long list (only the list scrolls).
  useEffect(() => {
    const list = rootRef.current?.querySelector(".kv-sl-list__items");
    const row = list?.querySelector(".kv-sl-thumb.is-current")?.parentElement;
    if (list == null || row == null) return;
    const box = list.getBoundingClientRect();
    const place = row.getBoundingClientRect();
    if (place.top < box.top) list.scrollTop -= box.top - place.top;
    else if (place.bottom > box.bottom) {
      list.scrollTop += Math.min(
        place.bottom - box.bottom,
        place.top - box.top,
      );
    }
  }, [index, deck.slides.length]);

  // What an answer arriving later (a picture read from a file) works on.
  const latest = useRef({ deck, index, readOnly, onChange });
  useLayoutEffect(() => {
    latest.current = { deck, index, readOnly, onChange };
  });

  const commit = (next: Presentation | null) => {
    if (next === null || latest.current.readOnly) return;
    const stamped = stampPresentation(next);
    const text = JSON.stringify(stamped);
    latest.current = { ...latest.current, deck: stamped };
    setHeld((state) => ({ ...state, known: text, deck: stamped }));
    latest.current.onChange(text);
  };

  // Clicking anywhere outside the text being edited ends the editing.
  useEffect(() => {
    if (selected === null) return;
    const onDown = (event: MouseEvent) => {
      const target = event.target;
      if (
        target instanceof Element &&
        target.closest(`[data-element-id="${CSS.escape(selected)}"]`) !== null
      ) {
        return;
      }
      setSelected(null);
    };
    document.addEventListener("mousedown", onDown, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
    };
  }, [selected]);

  const goTo = (position: number) => {
    setSelected(null);
    setChosen(position);
  };

  const addSlide = (layout: LayoutKey) => {
    commit(insertSlideAfter(deck, index, newSlide(layout, theme)));
    goTo(index + 1);
  };

  const removeSlide = (position: number) => {
    const next = deleteSlide(deck, position);
    if (next === null) return;
    commit(next);
    const now =
      position < index || index === next.slides.length ? index - 1 : index;
    goTo(now);
    // The delete button is gone with its slide: the current slide takes the focus.
    refocus.current = thumbAt(now);
  };

  const move = (by: -1 | 1) => {
    const next = moveSlide(deck, index, by);
    if (next === null) return;
    commit(next);
    const to = index + by;
    goTo(to);
    // At either end the button goes disabled: the moved slide keeps the focus.
    if (to === 0 || to === next.slides.length - 1)
      refocus.current = thumbAt(to);
  };

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (file === undefined) return;
    let address: string;
    try {
      address = await pictureForSlide(file);
    } catch (error) {
      console.warn("[CBT] The picture could not be read:", error);
      return;
    }
    const now = latest.current;
    commit(addImage(now.deck, now.index, address));
  };

  // The prompt and the slideshow hand the focus back to what had it before.
  const focusedBefore = useRef<HTMLElement | null>(null);
  const keepFocused = () => {
    focusedBefore.current =
      document.activeElement instanceof HTMLElement
        ? document.activeElement
        : null;
  };
  const closePrompt = () => {
    setPrompt(null);
    refocus.current = focusedBefore.current;
  };

  const answerPrompt = (typed: string) => {
    const choice = imageAddressChoice(typed);
    if (choice.action === "refuse") {
      setPrompt({ error: choice.message });
      return;
    }
    closePrompt();
    if (choice.action === "set") commit(addImage(deck, index, choice.address));
  };

  const renderElement = (element: SlideElement) => {
    const box = elementBox(element);
    if (element.type === "image") {
      return (
        <div
          className="kv-sl-el kv-sl-el--image"
          style={box}
          data-element-id={element.id}
        >
          <Picture element={element} />
        </div>
      );
    }
    const look = textLook(element, deck.master);
    if (selected === element.id && !readOnly) {
      return (
        <div
          className="kv-sl-el kv-sl-el--text is-selected"
          style={box}
          data-element-id={element.id}
        >
          <EditingText
            look={look}
            value={element.content}
            onChange={(text) => {
              commit(setElementContent(deck, index, element.id, text));
            }}
            onDone={() => {
              setSelected(null);
              // Back on the text, to go on with the keyboard.
              refocus.current = `[data-element-id="${CSS.escape(element.id)}"]`;
            }}
            onLeave={() => {
              setSelected(null);
            }}
          />
        </div>
      );
    }
    const choose = () => {
      if (!readOnly) setSelected(element.id);
    };
    return (
      <div
        className="kv-sl-el kv-sl-el--text"
        style={{ ...box, ...look }}
        data-element-id={element.id}
        {...(readOnly
          ? {}
          : {
              role: "button",
              tabIndex: 0,
              title: "Click to edit",
              onClick: choose,
              onKeyDown: (event: KeyboardEvent) => {
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  choose();
                }
              },
            })}
      >
        {element.content}
      </div>
    );
  };

  return (
    <div
      ref={rootRef}
      className={`kv-part-editor kv-sl${readOnly ? " kv-sl--read-only" : ""}${show === null ? "" : " kv-sl--showing"}`}
    >
      <SlidesRibbon
        readOnly={readOnly}
        layout={slide.layout}
        titleAlign={title?.style.align ?? null}
        transition={slide.transition}
        theme={theme}
        onNewSlide={addSlide}
        onLayout={(layout) => {
          commit(setLayout(deck, index, layout));
        }}
        onDuplicate={() => {
          commit(insertSlideAfter(deck, index, duplicateSlide(slide)));
          goTo(index + 1);
        }}
        onAlign={(align) => {
          commit(alignTitle(deck, index, align));
        }}
        onTextBox={() => {
          commit(addTextBox(deck, index, theme));
        }}
        onImageFile={() => {
          fileRef.current?.click();
        }}
        onImageUrl={() => {
          keepFocused();
          setPrompt({ error: null });
        }}
        onTheme={(next) => {
          if (readOnly) return;
          setTheme(next);
          commit(applyTheme(deck, next));
        }}
        onTransition={(transition) => {
          commit(setTransition(deck, index, transition));
        }}
        onTransitionToAll={() => {
          commit(applyTransitionToAll(deck, index));
        }}
        onShow={(fromBeginning) => {
          keepFocused();
          setSelected(null);
          setShow(fromBeginning ? 0 : index);
        }}
      />
      <input
        ref={fileRef}
        className="kv-sl__file"
        type="file"
        accept="image/*"
        tabIndex={-1}
        aria-hidden="true"
        disabled={readOnly}
        onChange={(event) => {
          void onFile(event);
        }}
      />
      <div className="kv-sl__body">
        <nav className="kv-sl-list" aria-label="Slides">
          <div className="kv-sl-list__head">
            <span>{`${String(deck.slides.length)} ${deck.slides.length === 1 ? "slide" : "slides"}`}</span>
            <span className="kv-sl-list__moves">
              <button
                type="button"
                className="kv-wp-tool kv-wp-tool--small"
                aria-label="Move Slide Up"
                title="Move Slide Up"
                disabled={readOnly || index === 0}
                onClick={() => {
                  move(-1);
                }}
              >
                ↑
              </button>
              <button
                type="button"
                className="kv-wp-tool kv-wp-tool--small"
                aria-label="Move Slide Down"
                title="Move Slide Down"
                disabled={readOnly || index === deck.slides.length - 1}
                onClick={() => {
                  move(1);
                }}
              >
                ↓
              </button>
            </span>
          </div>
          <ol className="kv-sl-list__items">
            {deck.slides.map((item, position) => (
              <li key={item.id} className="kv-sl-thumb__row">
                <button
                  type="button"
                  className={`kv-sl-thumb${position === index ? " is-current" : ""}`}
                  aria-current={position === index ? "true" : undefined}
                  aria-label={`Slide ${String(position + 1)}: ${thumbnailTitle(item)}`}
                  onClick={() => {
                    goTo(position);
                  }}
                >
                  <span className="kv-sl-thumb__number">{position + 1}</span>
                  <span
                    className="kv-sl-thumb__face"
                    style={{
                      background: deck.master.bgColor,
                      color: deck.master.titleColor,
                    }}
                  >
                    <span className="kv-sl-thumb__title">
                      {thumbnailTitle(item)}
                    </span>
                    <span className="kv-sl-thumb__body">
                      {thumbnailBody(item)}
                    </span>
                    {item.transition === "none" ? null : (
                      <span className="kv-sl-badge">
                        {transitionLabel(item.transition)}
                      </span>
                    )}
                  </span>
                </button>
                {deck.slides.length > 1 && !readOnly ? (
                  <button
                    type="button"
                    className="kv-sl-thumb__delete"
                    aria-label={`Delete Slide ${String(position + 1)}`}
                    title="Delete Slide"
                    onClick={() => {
                      removeSlide(position);
                    }}
                  >
                    ×
                  </button>
                ) : null}
              </li>
            ))}
          </ol>
        </nav>
        <div className="kv-sl__main">
          <div className="kv-sl__canvas">
            <div className="kv-sl__position" aria-label="Slide position">
              {positionText(index, deck.slides.length)}
              {slide.transition === "none" ? null : (
                <span className="kv-sl-badge">
                  {transitionLabel(slide.transition)}
                </span>
              )}
            </div>
            <div
              ref={canvasRef}
              className="kv-sl__stage"
              role="region"
              aria-label="Slide canvas"
            >
              <SlideFace
                slide={slide}
                master={deck.master}
                scale={scale}
                renderElement={renderElement}
              />
            </div>
          </div>
          <label className="kv-sl-notes">
            <span className="kv-sl-notes__label">{notesLabel(index + 1)}</span>
            <textarea
              className="kv-sl-notes__input"
              placeholder={NOTES_PLACEHOLDER}
              value={slide.notes}
              readOnly={readOnly}
              onChange={(event) => {
                commit(setNotes(deck, index, event.target.value));
              }}
            />
          </label>
        </div>
      </div>
      {show === null ? null : (
        <SlideShow
          slides={deck.slides}
          master={deck.master}
          start={show}
          onClose={() => {
            setShow(null);
            refocus.current = focusedBefore.current;
          }}
        />
      )}
      {prompt === null ? null : (
        <WordPrompt
          message={IMAGE_PROMPT}
          initial=""
          error={prompt.error}
          onAnswer={answerPrompt}
          onCancel={closePrompt}
        />
      )}
    </div>
  );
}
