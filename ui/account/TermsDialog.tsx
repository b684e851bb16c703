// The terms a school accepts when it registers its portal: the Terms &
// Conditions, the Privacy Policy and the Data Processing summary, in one
// dialog that opens at the part whose link was chosen.
import { useEffect, useId, useRef, type KeyboardEvent } from "react";

import { CloseIcon, handleDialogKeys, useDialogFocus } from "../kit";
import { SCHOOL_TEXTS, TERMS_VERSION } from "./registration";

import "./Registration.css";

export type TermsSection = "terms" | "privacy" | "dpa";

interface TermsPart {
  id: TermsSection;
  title: string;
  paragraphs: readonly string[];
}

const TERMS_PARTS: readonly TermsPart[] = [
  {
    id: "terms",
    title: SCHOOL_TEXTS.termsLink,
    paragraphs: [
      "These terms apply between the school or school group that registers a portal (the institution) and the operator of the Varnel portal service. By registering, the person completing the form confirms that they may act for the institution.",
      "The institution is responsible for the accounts it creates for directors, administrators, teachers, parents and students, for keeping its administrator credentials secret, and for the accuracy of the records it enters. Accounts may be suspended or closed by the institution at any time.",
      "The service is provided to support teaching, assessment, reporting and school administration. It must not be used to store unlawful content or to gain access to another institution's data. The operator may suspend a portal that is used in breach of these terms after notifying the institution.",
      "The operator works to keep the service available and its data backed up, but planned maintenance and events outside its control may interrupt access. Offline features of the desktop and mobile applications keep recently synchronised data available in the meantime.",
    ],
  },
  {
    id: "privacy",
    title: SCHOOL_TEXTS.privacyLink,
    paragraphs: [
      "The portal holds the personal data the institution enters: names, contact details, class placements, attendance, assessment scores, report cards, bills and payments, and the messages sent through it. It also records sign-in times and device information needed to keep accounts secure.",
      "This data is used only to provide the portal to the institution and its users. It is never sold, and it is not used for advertising. Parents see the records of the wards linked to their account; staff see what their role in the institution allows.",
      "Passwords are stored only as one-way hashes. Connections to the portal are encrypted. On a device, the applications keep a local copy of the data the signed-in user may see, so that it can be used offline; that copy is removed when the account is closed or the portal is deleted.",
      "Requests to see, correct or delete personal data are made to the institution, which can act on them in the portal or ask the operator for help.",
    ],
  },
  {
    id: "dpa",
    title: "Data Processing Summary (Standard DPA)",
    paragraphs: [
      "The institution is the controller of the personal data in its portal; the operator processes it only on the institution's documented instructions, which are these terms and the settings the institution chooses in the portal.",
      "The operator keeps the data confidential, limits access to staff who need it to run the service, applies appropriate technical and organisational security measures, and informs the institution without undue delay of a personal data breach that affects it.",
      "Sub-processors (such as hosting, storage and e-mail delivery providers) are bound by obligations no less protective than these. The operator assists the institution with requests from data subjects and with any assessment it must carry out.",
      "When the institution deletes its portal, its data is erased from the live service and from backups within their normal retention period, unless the law requires it to be kept.",
    ],
  },
];

function sectionId(base: string, section: TermsSection): string {
  return `${base}-${section}`;
}

export function TermsDialog({
  section = "terms",
  onClose,
}: {
  /** The part shown first. */
  section?: TermsSection;
  onClose: () => void;
}) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const ids = useId();
  useDialogFocus(dialogRef);

  useEffect(() => {
    const body = bodyRef.current;
    const heading = document.getElementById(sectionId(ids, section));
    if (body === null || heading === null) return;
    // The body is the headings' offset parent.
    body.scrollTop =
      section === "terms" ? 0 : Math.max(0, heading.offsetTop - 16);
  }, [ids, section]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, dialogRef.current, onClose);
  };

  return (
    <div className="kv-terms-layer">
      <div
        className="kv-terms-layer__scrim"
        aria-hidden="true"
        onClick={onClose}
      />
      <div
        className="kv-terms"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        aria-describedby={`${ids}-version`}
        ref={dialogRef}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="kv-terms__header">
          <div>
            <h2 id={`${ids}-title`} className="kv-terms__title">
              Terms, Privacy & Data Processing
            </h2>
            <p id={`${ids}-version`} className="kv-terms__version">
              Version {TERMS_VERSION}
            </p>
          </div>
          <button
            type="button"
            className="kv-icon-button"
            aria-label="Close"
            title="Close"
            onClick={onClose}
          >
            <CloseIcon />
          </button>
        </header>
        <div className="kv-terms__body" ref={bodyRef}>
          {TERMS_PARTS.map((part) => (
            <section
              key={part.id}
              aria-labelledby={sectionId(ids, part.id)}
              className="kv-terms__part"
            >
              <h3 id={sectionId(ids, part.id)}>{part.title}</h3>
              {part.paragraphs.map((paragraph) => (
                <p key={paragraph.slice(0, 40)}>{paragraph}</p>
              ))}
            </section>
          ))}
        </div>
        <footer className="kv-terms__footer">
          <button
            type="button"
            className="kv-button kv-button--primary"
            onClick={onClose}
          >
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}
