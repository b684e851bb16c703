// Window queries and operations. Every operation takes an optional window
// label; without one the host acts on the calling window.
import { invoke } from "./bridge";

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

export interface WindowState {
  label: string;
  title: string;
  innerSize: Size;
  outerSize: Size;
  innerPosition: Position;
  outerPosition: Position;
  scaleFactor: number;
  /** "light" or "dark". */
  theme: string;
  alwaysOnTop: boolean;
  closable: boolean;
  decorated: boolean;
  enabled: boolean;
  focused: boolean;
  fullscreen: boolean;
  maximizable: boolean;
  maximized: boolean;
  minimizable: boolean;
  minimized: boolean;
  resizable: boolean;
  visible: boolean;
  skipTaskbar: boolean;
}

export interface MonitorInfo {
  name: string;
  position: Position;
  size: Size;
  scaleFactor: number;
}

type WindowAction = (label?: string) => Promise<void>;
type WindowSetter = (value: boolean, label?: string) => Promise<void>;

export interface WindowFacility {
  state(label?: string): Promise<WindowState>;
  list(): Promise<string[]>;
  monitors(): Promise<MonitorInfo[]>;
  show: WindowAction;
  minimize: WindowAction;
  unminimize: WindowAction;
  maximize: WindowAction;
  unmaximize: WindowAction;
  toggleMaximize: WindowAction;
  setFocus: WindowAction;
  close: WindowAction;
  startDragging: WindowAction;
  toggleDevtools: WindowAction;
  setFullscreen: WindowSetter;
  setAlwaysOnTop: WindowSetter;
  setResizable: WindowSetter;
  setSkipTaskbar: WindowSetter;
  setDecorations: WindowSetter;
}

function labelArgs(label: string | undefined): { label?: string } {
  return label === undefined ? {} : { label };
}

function action(command: string): WindowAction {
  return async (label) => {
    await invoke<null>(command, labelArgs(label));
  };
}

function setter(command: string): WindowSetter {
  return async (value, label) => {
    await invoke<null>(command, { value, ...labelArgs(label) });
  };
}

export const hostWindow: WindowFacility = {
  state: (label) => invoke<WindowState>("window_state", labelArgs(label)),
  list: () => invoke<string[]>("window_list", {}),
  monitors: () => invoke<MonitorInfo[]>("window_monitors", {}),
  show: action("window_show"),
  minimize: action("window_minimize"),
  unminimize: action("window_unminimize"),
  maximize: action("window_maximize"),
  unmaximize: action("window_unmaximize"),
  toggleMaximize: action("window_toggle_maximize"),
  setFocus: action("window_set_focus"),
  close: action("window_close"),
  startDragging: action("window_start_dragging"),
  toggleDevtools: action("window_toggle_devtools"),
  setFullscreen: setter("window_set_fullscreen"),
  setAlwaysOnTop: setter("window_set_always_on_top"),
  setResizable: setter("window_set_resizable"),
  setSkipTaskbar: setter("window_set_skip_taskbar"),
  setDecorations: setter("window_set_decorations"),
};
