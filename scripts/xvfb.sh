# Sourced: starts a private Xvfb when there is no display and exports DISPLAY.
# Sets XVFB_PID (empty when a display was already there).
XVFB_PID=""
WM_PID=""
start_xvfb_if_needed() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    [[ -s "$fdfile" ]] && break
    sleep 0.05
  done
  if [[ ! -s "$fdfile" ]]; then
    echo "could not start Xvfb" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
  # A window manager, so that window operations (fullscreen, keep above,
  # decorations, minimum sizes) behave as on a desktop.
  if command -v openbox >/dev/null 2>&1; then
    openbox --sm-disable >/dev/null 2>&1 &
    WM_PID=$!
    sleep 0.3
  fi
}
stop_xvfb() {
  [[ -n "$WM_PID" ]] && kill "$WM_PID" 2>/dev/null || true
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true
}
