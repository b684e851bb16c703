// Stored question HTML as it is shown everywhere (question lists, the exam
// player, script review): cleaned, then its formulas drawn. Links inside it
// never move the application's window.
import { useLayoutEffect, useRef, type MouseEvent } from "react";

import { showQuestionHtml } from "./questionSanitize";

import "katex/dist/katex.min.css";
import "./QuestionEditor.css";

export interface QuestionHtmlProps {
  html: string | null | undefined;
  className?: string;
}

export function QuestionHtml({ html, className }: QuestionHtmlProps) {
  const ref = useRef<HTMLDivElement>(null);

  // Drawn again whenever the HTML changes; a formula already drawn in the
  // element is replaced with the new content, never drawn twice.
  useLayoutEffect(() => {
    if (ref.current !== null) showQuestionHtml(ref.current, html);
  }, [html]);

  const onClick = (event: MouseEvent) => {
    if (event.target instanceof Element && event.target.closest("a") !== null) {
      event.preventDefault();
    }
  };

  return (
    <div
      ref={ref}
      className={`kv-question-html${className === undefined ? "" : ` ${className}`}`}
      onClick={onClick}
    />
  );
}
