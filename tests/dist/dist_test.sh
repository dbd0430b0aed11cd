#!/usr/bin/env bash
# What a Linux system shows of the program besides its window: the manual page renders without a
# warning and names every option the program's help names; bash and zsh complete the options,
# the sites (as the program lists them) for --site, folders for --folder, rule files for
# --check-site and the library's books for --update (those of the demo site's jobs); the metainfo is
# valid; the package, the metainfo and the program give the same version.
# Usage: dist_test.sh SOURCE_DIR LUMETRA DEMO_SITE
set -euo pipefail
root="$1"
lumetra="$(realpath "$2")"
demo_site="$(realpath "$3")"
page="$root/dist/lumetra.1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}
export LC_ALL=C.UTF-8

# The page as man shows it, and as lintian checks it: not a single warning.
said="$(groff -k -ww -z -Tutf8 -man "$page" 2>&1)"
[ -z "$said" ] || fail "groff warns: $said"
said="$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
[ -z "$said" ] || fail "man warns: $said"
shown="$(MANWIDTH=80 man -l "$page" 2>/dev/null)"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
  grep -qx "$heading" <<<"$shown" || fail "the page has no $heading section"
done
# Every option and exit status the help names, and the files and variables the program reads.
help="$("$lumetra" --help)"
options="$(grep -oE -- '--[a-z][a-z-]*[a-z]' <<<"$help" | sort -u)"
[ -n "$options" ] || fail "no options in the help"
for option in $options; do
  grep -qE -- "^ +(-[a-z], )?$option\b" <<<"$shown" || fail "the page does not explain $option"
done
for status in $(grep -oE '^  [0-9]+ ' <<<"$help"); do
  grep -qE "^ +$status( |$)" <<<"$shown" || fail "the page does not explain exit status $status"
done
for named in 小说下载/ ver.ini SSL_CERT_FILE SSL_CERT_DIR XDG_CONFIG_HOME; do
  grep -qF "$named" <<<"$shown" || fail "the page does not mention $named"
done

# bash: the completion registered, and what a Tab after each word offers.
mkdir -p "$work/folder/books" "$work/folder/more" "$work/bin"
touch "$work/folder/a-file" "$work/folder/rule.toml" "$work/folder/shuyuan.json"
# A library of three books: the demo site's jobs record theirs in a library of their folder's.
"$demo_site" --job "$work/demo" >"$work/demo.log" 2>&1 || fail "the demo jobs failed: $(cat "$work/demo.log")"
export XDG_DATA_HOME="$work/demo"
books="$("$lumetra" --library --titles)"
[ "$(wc -l <<<"$books")" -eq 3 ] && grep -qxF "示例小说（顶点小说）" <<<"$books" ||
  fail "the demo's books are not in its library: $books"
ln -s "$lumetra" "$work/bin/lumetra"
# The completion function called as bash calls it on a Tab; the code goes in on standard input.
bash_offers() {  # bash_offers WORD... : what completing the last word offers, one a line
  (cd "$work/folder" && PATH="$work/bin:$PATH" bash -s "$root/dist/completions/lumetra.bash" "$@" <<'CALL'
. /usr/share/bash-completion/bash_completion
. "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_lumetra lumetra "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
printf "%s\n" "${COMPREPLY[@]}"
CALL
  )
}
registered="$(bash -c '. /usr/share/bash-completion/bash_completion; . "$0"; complete -p lumetra' \
  "$root/dist/completions/lumetra.bash")"
[ "$registered" = "complete -F _lumetra lumetra" ] || fail "bash registered: $registered"
sites="$("$lumetra" --list-sites)"
[ -n "$sites" ] || fail "no sites listed"
offered="$(bash_offers lumetra --site '')"
while read -r _ entry; do
  name="${entry%%（*}" host="${entry#*（}" host="${host%%）*}"
  grep -qxF "$name" <<<"$offered" || fail "bash does not offer the site $name: $offered"
  grep -qxF "$host" <<<"$offered" || fail "bash does not offer the host $host: $offered"
done <<<"$sites"
[ "$(bash_offers lumetra -s 顶)" = 顶点小说 ] || fail "bash completes 顶 to: $(bash_offers lumetra -s 顶)"
[ "$(bash_offers lumetra --site www.x2)" = www.x23us.com ] || fail "bash completes www.x2 wrongly"
[ "$(bash_offers lumetra --folder '' | sort | tr '\n' ' ')" = "books more " ] ||
  fail "bash offers for --folder: $(bash_offers lumetra --folder '')"
for option in $options; do
  grep -qxF -- "$option" <<<"$(bash_offers lumetra --)" || fail "bash does not offer $option"
done
[ "$(bash_offers lumetra --update '')" = "$books" ] || fail "bash offers for --update: $(bash_offers lumetra --update '')"
[ "$(bash_offers lumetra --update 示例小说（阅)" = 示例小说（阅读悦） ] ||
  fail "bash completes 示例小说（阅 to: $(bash_offers lumetra --update 示例小说（阅)"
[ "$(bash_offers lumetra --check-site '' | sort | tr '\n' ' ')" = "books more rule.toml " ] ||
  fail "bash offers for --check-site: $(bash_offers lumetra --check-site '')"
[ "$(bash_offers lumetra --import-sources '' | sort | tr '\n' ' ')" = "books more shuyuan.json " ] ||
  fail "bash offers for --import-sources: $(bash_offers lumetra --import-sources '')"
# A site the program is told about with --sites: a built-in one exported under another name.
mkdir "$work/rules"
"$lumetra" --export-site 顶点小说 | sed 's/"顶点小说"/"甲乙"/; s/"www.x23us.com"/"jiayi.example"/' \
  >"$work/rules/jiayi.toml"
"$lumetra" --sites "$work/rules" --list-sites | grep -q "甲乙（jiayi.example）" ||
  fail "the rule site is not listed: $("$lumetra" --sites "$work/rules" --list-sites 2>&1)"
offered="$(bash_offers lumetra --sites "$work/rules" --site '')"
grep -qxF 甲乙 <<<"$offered" && grep -qxF jiayi.example <<<"$offered" && grep -qxF 顶点小说 <<<"$offered" ||
  fail "bash does not offer the rule site: $offered"

# The example rule file that the package installs loads as it is.
mkdir "$work/example"
cp "$root/dist/example.toml" "$work/example/"
"$lumetra" --sites "$work/example" --list-sites | grep -q "  $work/example/example.toml\$" ||
  fail "the example rule file does not load: $("$lumetra" --sites "$work/example" --list-sites 2>&1)"

# zsh: the same Tab in an interactive shell.
zsh_offers() { (cd "$work/folder" && PATH="$work/bin:$PATH" zsh -f "$root/tests/dist/zsh_complete.zsh" \
  "$root/dist/completions" "$1"); }
offered="$(zsh_offers 'lumetra --site ')"
while read -r _ entry; do
  name="${entry%%（*}" host="${entry#*（}" host="${host%%）*}"
  grep -qF "$name" <<<"$offered" && grep -qF "$host" <<<"$offered" ||
    fail "zsh does not offer $name and $host: $offered"
done <<<"$sites"
offered="$(zsh_offers "lumetra --sites $work/rules --site ")"
grep -qF 甲乙 <<<"$offered" && grep -qF jiayi.example <<<"$offered" ||
  fail "zsh does not offer the rule site: $offered"
offered="$(zsh_offers 'lumetra --folder ')"
grep -q "books/" <<<"$offered" && grep -q "more/" <<<"$offered" && ! grep -q "a-file" <<<"$offered" ||
  fail "zsh offers for --folder: $offered"
# (zsh first puts the titles' common beginning on the line, then lists them.)
offered="$(zsh_offers 'lumetra --update 示例小说（')"
while read -r book; do
  grep -qF "$book" <<<"$offered" || fail "zsh does not offer the book $book: $offered"
done <<<"$books"
offered="$(zsh_offers 'lumetra --check-site ')"
grep -q "rule.toml" <<<"$offered" && ! grep -q "a-file" <<<"$offered" || fail "zsh offers for --check-site: $offered"
offered="$(zsh_offers 'lumetra --import-sources ')"
grep -q "shuyuan.json" <<<"$offered" && ! grep -q "rule.toml" <<<"$offered" ||
  fail "zsh offers for --import-sources: $offered"
offered="$(zsh_offers 'lumetra --list-sites --sk')"
grep -qF -- --skipped <<<"$offered" || fail "zsh offers after --list-sites: $offered"
# What goes with an update, after its book or --update-all; and with the listing.
for line in 'lumetra --update x --pr' 'lumetra --update-all --pr'; do
  offered="$(zsh_offers "$line")"
  grep -qF -- --prune <<<"$offered" && grep -qF -- --proxy <<<"$offered" ||
    fail "zsh offers after '$line': $offered"
done
offered="$(zsh_offers 'lumetra --library --')"
grep -qF -- --titles <<<"$offered" && grep -qF -- --long <<<"$offered" && ! grep -qE -- '--site\s' <<<"$offered" ||
  fail "zsh offers after --library: $offered"
offered="$(zsh_offers 'lumetra --')"
for option in $options; do
  grep -qF -- "$option" <<<"$offered" || fail "zsh does not offer $option: $offered"
done

# The package builds with what the setup installs to build the program: every library the build
# looks for is among the package's build dependencies (the test frameworks are not built there).
for dev in $("$root/scripts/setup" --list | grep -- '-dev$'); do
  case "$dev" in libgtest-dev | libgmock-dev | libbenchmark-dev | dpkg-dev) continue ;; esac
  grep -qE "^ +$dev,?\$|Build-Depends: .*\b$dev\b" "$root/debian/control" ||
    fail "debian/control does not build-depend on $dev"
done

# One version everywhere: the program's, the package's and the software centre's.
metainfo="$(echo "$root"/dist/*.metainfo.xml)"
appstreamcli validate --no-net "$metainfo" >/dev/null || appstreamcli validate --no-net "$metainfo"
version="$(grep -oE '[0-9]+(\.[0-9]+){3}' <<<"$("$lumetra" --version)" | head -1)"
[ -n "$version" ] || fail "no version in: $("$lumetra" --version)"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
[ "$(cd "$root" && dpkg-parsechangelog -S Version)" = "$version" ] ||
  fail "debian/changelog's version is not $version"
grep -qF "Lumetra $version" "$page" || fail "the page's header does not say $version"
echo "the manual page, the completions and the metainfo fit the program"
