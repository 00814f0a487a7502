# Sourced by the run-* scripts: finds CPython 3.12 and prepares .venv with
# the module built and installed (plus its test-only companion module).
# The calling script names the pinned environment to install in TESMIR_LOCK:
# requirements.lock (what running needs) or requirements-dev.lock (tests,
# documentation; the default).  TESMIR_VENV puts the environment elsewhere
# (with its own build tree), e.g. to try a fresh one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="${TESMIR_VENV:-$ROOT/.venv}"
LOCK="$ROOT/${TESMIR_LOCK:-requirements-dev.lock}"
BUILD_DIR="$ROOT/build/release"
if [ -n "${TESMIR_VENV:-}" ]; then BUILD_DIR="$VENV/build"; fi

find_python() {
    if [ -n "${TESMIR_PYTHON:-}" ]; then echo "$TESMIR_PYTHON"; return; fi
    local root
    root="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
    for p in "$root"/versions/3.12*/bin/python3.12; do
        if [ -x "$p" ]; then echo "$p"; return; fi
    done
    for p in python3.12 python3; do
        if command -v "$p" >/dev/null 2>&1 &&
           "$p" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
            command -v "$p"; return
        fi
    done
    echo "error: CPython 3.12 not found (set TESMIR_PYTHON to its interpreter)" >&2
    exit 1
}

if [ ! -x "$VENV/bin/python" ] ||
   ! "$VENV/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
    PY="$(find_python)"
    echo "setting up $VENV with $PY" >&2
    rm -rf "$VENV"
    "$PY" -m venv "$VENV"
fi

PYTHON="$VENV/bin/python"
source "$ROOT/scripts/prerequisites.sh" "$PYTHON"
# The pinned environment is installed again only when its lock changes.
LOCK_STAMP="$VENV/.$(basename "$LOCK").sha256"
LOCK_SUM="$(sha256sum "$LOCK" | cut -d' ' -f1)"
if [ "$(cat "$LOCK_STAMP" 2>/dev/null)" != "$LOCK_SUM" ]; then
    # measured on the 2-core development machine under load: 103 s and 450 MB
    # for requirements.lock
    echo "installing the pinned environment $(basename "$LOCK") into $VENV" \
         "(first run: about 2 minutes and 450 MB on 2 cores; more for the development pins)" >&2
    "$PYTHON" -m pip install -q --disable-pip-version-check -r "$LOCK" \
        2> >(grep -v 'is neither a file nor a directory' >&2)
    echo "$LOCK_SUM" > "$LOCK_STAMP"
fi
# The build tree is kept between runs, so rebuilding after a change is quick.
# First build measured at 145-270 s on the 2-core development machine under load.
# pip's check of an install with nothing to do costs 3-4 CPU seconds, as
# much as the main job's fit: it is skipped when no file the package is
# built from is newer than the last install into this environment (and the
# pins were not reinstalled since), as make would.
INSTALL_STAMP="$VENV/.tesmir-installed"
SITE="$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_path("purelib"))' 2>/dev/null || true)"
if [ -f "$INSTALL_STAMP" ] && [ "$(cat "$INSTALL_STAMP")" = "$BUILD_DIR" ] &&
   [ -d "$SITE/tesmir_sed" ] && [ "$LOCK_STAMP" -ot "$INSTALL_STAMP" ] &&
   [ -z "$(find "$ROOT/src" "$ROOT/python" "$ROOT/CMakeLists.txt" "$ROOT/pyproject.toml" "$ROOT/tesmir.pyi" \
            -newer "$INSTALL_STAMP" -print -quit 2>/dev/null)" ]; then
    :  # installed from these sources already
else
    [ -d "$BUILD_DIR" ] || echo "building tesmir and tesmir_sed in $BUILD_DIR (first run: 3 to 5 minutes on 2 cores;" \
        "later runs rebuild only what changed)" >&2
    "$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation \
        -Ccmake.define.TESMIR_TESTING=ON -Cbuild-dir="$BUILD_DIR" "$ROOT"
    echo "$BUILD_DIR" > "$INSTALL_STAMP"
fi
