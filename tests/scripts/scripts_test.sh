#!/usr/bin/env bash
# The scripts on a machine that lacks something: the command check names a command whose
# package the setup would not install, the format check fails when it cannot run, run without
# a display says how to run a job from the terminal, and the setup shows what apt does while
# it installs, the package's build dependencies included.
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

# A machine that lacks zsh: apt (here a stand-in that prints what apt prints and records how it
# was called; dpkg-query reports zsh missing) is shown as it works, stage by stage.
mkdir "$work/apt"
cat >"$work/apt/dpkg-query" <<'FAKE'
#!/bin/sh
for a; do p="$a"; done
[ "$p" = zsh ] || printf 'install ok installed'
FAKE
cat >"$work/apt/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$APT_CALLS"
case "$*" in
  *update*) echo "Hit:1 http://deb.debian.org/debian bookworm InRelease" ;;
  *install*) echo "Get:1 http://deb.debian.org/debian bookworm/main amd64 zsh 5.9-4+b15"
    echo "Unpacking zsh (5.9-4+b15) ..."
    echo "Setting up zsh (5.9-4+b15) ..." ;;
esac
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/apt/sudo"
chmod +x "$work/apt/"*
said="$(APT_CALLS="$work/apt/calls" PATH="$work/apt:$PATH" "$root/scripts/setup" 2>&1)" ||
  { echo "setup failed: $said"; exit 1; }
for shown in "installing 1 packages: zsh" "reading the package lists" "Hit:1 " \
  "downloading and installing" "Get:1 " "Setting up zsh" "installed 1 packages"; do
  grep -qF "$shown" <<<"$said" || { echo "setup did not show \"$shown\": $said"; exit 1; }
done
grep -q "install .*zsh" "$work/apt/calls" || { echo "apt-get was not asked for zsh: $(cat "$work/apt/calls")"; exit 1; }

# A machine without build-essential, which the package's build needs though no script calls it:
# setup --build-deps installs what dpkg-checkbuilddeps finds missing, saying what.
cat >"$work/apt/dpkg-checkbuilddeps" <<'FAKE'
#!/bin/sh
echo "dpkg-checkbuilddeps: error: Unmet build dependencies: build-essential:native" >&2
exit 1
FAKE
chmod +x "$work/apt/dpkg-checkbuilddeps"
mkdir -p "$work/source/debian"
: >"$work/apt/calls"
said="$(APT_CALLS="$work/apt/calls" PATH="$work/apt:$PATH" "$root/scripts/setup" --build-deps "$work/source" 2>&1)" ||
  { echo "setup --build-deps failed: $said"; exit 1; }
grep -qF "build dependencies: build-essential:native" <<<"$said" || { echo "setup did not say what it installs: $said"; exit 1; }
grep -qxF "build-dep -y -q -o Dpkg::Progress-Fancy=0 --no-install-recommends $work/source" "$work/apt/calls" ||
  { echo "apt-get was not asked for the build dependencies: $(cat "$work/apt/calls")"; exit 1; }
echo "the scripts fail where they cannot do their work, and the setup says what it does"
