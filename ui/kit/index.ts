import "./controls.css";

export { Logo, LogoMark, PRODUCT_NAME, type LogoProps } from "./Logo";
export { Spinner, type SpinnerProps } from "./Spinner";
export { TextField, type TextFieldProps } from "./TextField";
export {
  LOADING_WORKSPACE_TEXT,
  StartupScreen,
  type StartupScreenProps,
} from "./StartupScreen";
export { CloseIcon, LineIcon, type LineIconProps } from "./LineIcon";
export { focusableIn, handleDialogKeys, keepTabInside } from "./focusTrap";
export { useDialogFocus } from "./useDialogFocus";
export {
  THEME_CHANGED_EVENT,
  THEME_MODE_KEY,
  applyThemeMode,
  currentThemeMode,
  initThemeMode,
  onThemeModeChange,
  readThemeMode,
  setThemeMode,
  useThemeMode,
  type ThemeMode,
} from "./themeMode";
export {
  ThemeSelector,
  ThemeToggle,
  type ThemeSelectorProps,
  type ThemeToggleProps,
} from "./ThemeSelector";
export {
  DEFAULT_PAGE_LOADING_LABEL,
  DEFAULT_SCREEN_LOADING_LABEL,
  createPageLoader,
  loaderLabel,
  pageLoader,
  usePageLoading,
  type PageLoaderLike,
  type PageLoaderSnapshot,
} from "./pageLoader";
export { PageLoader, type PageLoaderProps } from "./PageLoader";
export { MessageBanner, type MessageBannerProps } from "./MessageBanner";
export {
  OFFLINE_PANEL_TEXT,
  OFFLINE_PANEL_TITLE,
  OFFLINE_RETRY_ONLINE,
  OFFLINE_RETRY_WAITING,
  OfflinePanel,
  type OfflinePanelProps,
} from "./OfflinePanel";
export { ErrorPanel, type ErrorPanelProps } from "./ErrorPanel";
export { TabPanels, type TabPanel, type TabPanelsProps } from "./TabPanels";
