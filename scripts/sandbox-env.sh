# Sourced: points HOME and every XDG folder at a fresh temporary folder, so a
# run leaves nothing in the real home folder. Sets SANDBOX.
SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/korvane-test.XXXXXX")
export HOME="$SANDBOX/home"
export XDG_CONFIG_HOME="$SANDBOX/home/.config"
export XDG_DATA_HOME="$SANDBOX/home/.local/share"
export XDG_CACHE_HOME="$SANDBOX/home/.cache"
export XDG_STATE_HOME="$SANDBOX/home/.local/state"
export XDG_RUNTIME_DIR="$SANDBOX/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1
export TMPDIR="$SANDBOX/tmp"
mkdir -p "$TMPDIR"
