// The product's logo. The drawings live in ui/assets/ as standalone SVG files
// (their own default colours); inlined here they follow the page's school
// colours and theme through the CSS variables they refer to.
import logoSvg from "../assets/logo.svg?raw";
import markSvg from "../assets/logo-mark.svg?raw";

import "./Logo.css";

export const PRODUCT_NAME = "Varnel Korvane";

const MARK_SVG = { __html: markSvg };
const LOGO_SVG = { __html: logoSvg };
const LOGO_ASPECT = 304 / 64;

export interface LogoProps {
  /** Height in pixels. */
  size?: number;
  /** Hidden from assistive technology when the product name is shown beside it. */
  decorative?: boolean;
}

function a11y(decorative: boolean) {
  return decorative
    ? ({ "aria-hidden": true } as const)
    : ({ role: "img", "aria-label": PRODUCT_NAME } as const);
}

/** The square mark alone. */
export function LogoMark({ size = 40, decorative = false }: LogoProps) {
  return (
    <span
      className="kv-logo-mark"
      style={{ width: size, height: size }}
      {...a11y(decorative)}
      dangerouslySetInnerHTML={MARK_SVG}
    />
  );
}

/** The mark with the "Varnel Korvane" wordmark. */
export function Logo({ size = 40, decorative = false }: LogoProps) {
  return (
    <span
      className="kv-logo"
      style={{ width: size * LOGO_ASPECT, height: size }}
      {...a11y(decorative)}
      dangerouslySetInnerHTML={LOGO_SVG}
    />
  );
}
