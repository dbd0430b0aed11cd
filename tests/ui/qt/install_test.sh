#!/usr/bin/env bash
# `cmake --install` puts the program, its desktop entry and its icons where a Linux desktop
# finds them, and the manual page, the shell completions and the software centre's metainfo
# where those are looked for; the entry and the metainfo are valid; the installed program says
# in one line that it needs a display when there is none, and names only what its user has.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/lumetra share/applications/lumetra.desktop \
         share/icons/hicolor/48x48/apps/lumetra.png share/icons/hicolor/256x256/apps/lumetra.png \
         share/man/man1/lumetra.1 share/bash-completion/completions/lumetra \
         share/zsh/vendor-completions/_lumetra share/metainfo/example.lumetra.Lumetra.metainfo.xml; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/lumetra.desktop"
grep -qx "Exec=lumetra" "$prefix/share/applications/lumetra.desktop"
grep -qx "Icon=lumetra" "$prefix/share/applications/lumetra.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/example.lumetra.Lumetra.metainfo.xml" >/dev/null
grep -q "<launchable type=\"desktop-id\">lumetra.desktop</launchable>" \
  "$prefix/share/metainfo/example.lumetra.Lumetra.metainfo.xml"

# Without a display: one line with a hint that applies to the program as it was started. Only
# the build tree's program, beside a checkout, has scripts/screenshot to offer.
no_display() {
  local code=0
  said="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1)" || code=$?
  [ "$code" -ne 0 ] || { echo "$1 without a display exited 0"; exit 1; }
  [ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || { echo "not one line: $said"; exit 1; }
  grep -q -- "--site SITE URL" <<<"$said" || { echo "no hint: $said"; exit 1; }
}
no_display "$prefix/bin/lumetra"
if grep -q "scripts/" <<<"$said"; then echo "the installed program names a script: $said"; exit 1; fi
no_display "$build/app/lumetra"
grep -q "scripts/screenshot" <<<"$said" || { echo "no screenshot hint in the build tree: $said"; exit 1; }
echo "installed and valid"
