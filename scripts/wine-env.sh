# Sourced by the project's scripts: where the Wine prefix and the build caches live.
# Everything here stays outside the work tree.
: "${CRYVA_CACHE:=${XDG_CACHE_HOME:-$HOME/.cache}/cryvantis}"
export CRYVA_CACHE
export WINEPREFIX="${WINEPREFIX:-$CRYVA_CACHE/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Local-time tests depend on a fixed zone; the host's own zone is irrelevant to them.
export TZ="${TZ:-UTC}"
