#!/usr/bin/env bash
# .ci/install-deps, as `make demo` and `make test` use it: a missing package stops with the exact apt-get
# line (as root with --check or a simulated miss, and as another user), `--list` prints one line, and the
# Makefile's targets stop before building. Nothing is installed: every miss here is simulated or --check.
#   install_deps_test.sh SOURCE_DIR
set -uo pipefail
src=${1:?usage: install_deps_test.sh SOURCE_DIR}
script=$src/.ci/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect NAME RC PATTERN CMD...: CMD exits RC and its stderr (or stdout) has a line equal to PATTERN.
expect() {
  local name=$1 rc=$2 line=$3; shift 3
  local out got
  out=$("$@" 2>&1); got=$?
  [ "$got" = "$rc" ] || { fail "$name: exit $got, not $rc:"; echo "$out"; return; }
  grep -qxF -- "$line" <<<"$out" || { fail "$name: no line '$line' in:"; echo "$out"; return; }
  echo "ok: $name"
}

expect "a simulated miss names the package" 1 "  apt-get install --no-install-recommends tmux libgtest-dev" \
  env CUIF_DEPS_MISSING="tmux libgtest-dev" bash "$script" test
expect "nothing missing passes" 0 "" env -u CUIF_DEPS_MISSING bash "$script" --check build
expect "an unknown profile is refused" 2 "install-deps: no profile 'nope' (profiles: build bench test windows windows-i686 fuzz web)" \
  bash "$script" nope

# A PATH without ninja: the real check sees it missing (--check, so nothing is installed as root).
mkdir -p "$work/bin"
for c in bash cmake g++ sed head grep id cat env dpkg; do
  p=$(command -v "$c") && ln -sf "$p" "$work/bin/$c"
done
expect "a command not on PATH is missing" 1 "  apt-get install --no-install-recommends ninja-build" \
  env PATH="$work/bin" bash "$script" --check build

# Another user gets the line with sudo, and nothing is tried.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  cp "$script" "$work/install-deps" && chmod 755 "$work" "$work/install-deps"
  expect "not root: the line with sudo" 1 "  sudo apt-get install --no-install-recommends ninja-build" \
    "$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups env PATH="$work/bin" bash "$work/install-deps" build
elif [ "$(id -u)" -ne 0 ]; then
  expect "not root: the line with sudo" 1 "  sudo apt-get install --no-install-recommends ninja-build" \
    env PATH="$work/bin" bash "$script" build
fi

# --list: one line, every package of the profile.
out=$(bash "$script" --list build test)
[ "$(wc -l <<<"$out")" = 1 ] || fail "--list printed more than one line: $out"
for p in cmake g++ ninja-build libgtest-dev libgmock-dev python3-venv mono-runtime; do
  grep -qw -- "$p" <<<"$out" || fail "--list build test lacks $p: $out"
done
grep -qw libgtest-dev <<<"$(bash "$script" --list build)" && fail "the build profile needs GoogleTest"
echo "ok: --list"

# The Makefile's targets ask first and stop before building; demo asks only for the build profile.
for target in demo test; do
  expect "make $target stops on a missing package" 2 "  apt-get install --no-install-recommends cmake" \
    env CUIF_DEPS_MISSING=cmake make --no-print-directory -C "$src" "$target"
done
out=$(CUIF_DEPS_MISSING="libgtest-dev cmake" make --no-print-directory -C "$src" demo 2>&1)
grep -q libgtest-dev <<<"$out" && fail "make demo asked for libgtest-dev: $out"
echo "ok: make demo does not ask for GoogleTest"

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
