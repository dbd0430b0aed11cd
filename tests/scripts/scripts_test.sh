#!/usr/bin/env bash
# The scripts on a machine that lacks something: the command check names a command whose
# package the setup would not install, the format check fails when it cannot run, and run
# without a display says how to run a job from the terminal.
# Usage: scripts_test.sh SOURCE_DIR
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs the command, which must fail; what it said is left in $said.
said=""
must_fail() {
  local code=0
  said="$("$@" 2>&1)" || code=$?
  [ "$code" -ne 0 ] || { echo "exited 0: $*: $said"; exit 1; }
}

# Without x11-utils in the setup's list, xwininfo of scripts/screenshot would be missing.
must_fail "$root/scripts/check-commands" --without x11-utils
grep -q "scripts/screenshot:[0-9]* calls xwininfo from x11-utils" <<<"$said" ||
  { echo "check-commands did not name xwininfo: $said"; exit 1; }

# A format check on a machine without git fails instead of checking nothing.
mkdir "$work/bin"
for c in bash env dirname clang-format mktemp grep cut sort sed cat rm; do
  ln -s "$(type -P "$c")" "$work/bin/$c"
done
must_fail env PATH="$work/bin" "$root/scripts/format-check"
grep -q "git" <<<"$said" || { echo "format-check did not say what failed: $said"; exit 1; }

# Without a display and without arguments, scripts/run says in one line how to run a job from
# the terminal and how to get screenshots.
must_fail env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/scripts/run"
[ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || { echo "not one line: $said"; exit 1; }
grep -q -- "--site SITE URL" <<<"$said" && grep -q "scripts/screenshot" <<<"$said" ||
  { echo "no hint: $said"; exit 1; }
echo "the scripts fail where they cannot do their work"
