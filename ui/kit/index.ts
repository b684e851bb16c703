import "./controls.css";

export { Logo, LogoMark, PRODUCT_NAME, type LogoProps } from "./Logo";
export { Spinner, type SpinnerProps } from "./Spinner";
export {
  LOADING_WORKSPACE_TEXT,
  StartupScreen,
  type StartupScreenProps,
} from "./StartupScreen";
export { CloseIcon, LineIcon, type LineIconProps } from "./LineIcon";
export { focusableIn, keepTabInside } from "./focusTrap";
export { useDialogFocus } from "./useDialogFocus";
