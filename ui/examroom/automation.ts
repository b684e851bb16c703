// What automated tests may reach of the Exam Room in the running page: the
// question editor and the kiosk lockdown. Published by the application's
// automation surface, which is loaded only when the page is driven by automation.
import { createElement, Fragment, useState } from "react";
import { createRoot } from "react-dom/client";

import { enterKiosk, exitKiosk, kioskSettled } from "./kiosk";
import { QuestionEditor, type QuestionEditorProps } from "./QuestionEditor";
import { QuestionHtml } from "./QuestionHtml";

export interface MountedQuestionEditor {
  /** The last HTML the editor handed out (the starting value before any change). */
  html(): string;
  /** The messages the editor asked to show. */
  errors(): string[];
  unmount(): void;
}

export interface QuestionEditorAutomation {
  /**
   * Renders an editor and, after it, the question as it will be shown,
   * into `container` (a new element at the end of the page when none is
   * given).
   */
  mountQuestionEditor(
    options?: { value?: string; compact?: boolean; placeholder?: string },
    container?: HTMLElement,
  ): MountedQuestionEditor;
}

export const questionEditorAutomation: QuestionEditorAutomation = {
  mountQuestionEditor(options = {}, container) {
    const target = container ?? document.createElement("div");
    if (container === undefined) document.body.append(target);
    let latest = options.value ?? "";
    const errors: string[] = [];

    function Bench() {
      const [value, setValue] = useState(latest);
      const props: QuestionEditorProps = {
        value,
        onChange: (html) => {
          latest = html;
          setValue(html);
        },
        onError: (message) => {
          errors.push(message);
        },
        compact: options.compact === true,
        ...(options.placeholder === undefined
          ? {}
          : { placeholder: options.placeholder }),
      };
      return createElement(
        Fragment,
        null,
        createElement(QuestionEditor, props),
        createElement(QuestionHtml, {
          html: value,
          className: "kv-qe-bench__shown",
        }),
      );
    }

    const root = createRoot(target);
    root.render(createElement(Bench));
    return {
      html: () => latest,
      errors: () => [...errors],
      unmount: () => {
        root.unmount();
        if (container === undefined) target.remove();
      },
    };
  },
};

/** The kiosk lockdown, driven directly: tests read the window it leaves. */
export const kioskAutomation = {
  enter: enterKiosk,
  exit: exitKiosk,
  /** Settles once the locks and releases the screens asked for have run. */
  settled: kioskSettled,
};
