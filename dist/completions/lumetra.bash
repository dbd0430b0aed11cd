# bash completion for lumetra: its options (as its --help lists them), the sites for --site (as
# its --list-sites lists them, so sites the program is told about appear too), folders for
# --folder, rule files for --check-site, collections of book sources (.json) for --import-sources
# and the library's books for --update (as its --library --titles lists them).

# The program to ask: the one on the command line when it can be run, else lumetra on the PATH.
_lumetra_program() {
  local program="${1/#\~/$HOME}"
  if [[ "$program" == */* && -x "$program" ]] || type -P "$program" >/dev/null 2>&1; then
    printf '%s\n' "$program"
  else
    printf '%s\n' lumetra
  fi
}

# Each site's name and host, one a line, from lines like "1  顶点小说（www.x23us.com）".
_lumetra_sites() {
  local line rest name host
  while IFS= read -r line; do
    [[ "$line" =~ ^[0-9]+\ \ (.*)$ ]] || continue
    rest="${BASH_REMATCH[1]}"
    name="${rest%%（*}"
    name="${name%%  *}"
    [ -n "$name" ] && printf '%s\n' "$name"
    if [[ "$rest" == *（*）* ]]; then
      host="${rest#*（}"
      host="${host%%）*}"
      [ -n "$host" ] && printf '%s\n' "$host"
    fi
  done < <("$@" --list-sites 2>/dev/null)
}

_lumetra() {
  local cur prev words cword
  _init_completion || return
  local program
  program="$(_lumetra_program "${words[0]}")"

  case "$prev" in
    -s | --site | --export-site)
      # Folders of rule files given on this line count too.
      local -a list=("$program") candidates=()
      local i
      for ((i = 1; i < cword; i++)); do
        [ "${words[i]}" = --sites ] && [ -n "${words[i + 1]:-}" ] && list+=(--sites "${words[i + 1]}")
      done
      local site
      while IFS= read -r site; do
        [[ "$site" == "$cur"* ]] && candidates+=("$site")
      done < <(_lumetra_sites "${list[@]}")
      COMPREPLY=("${candidates[@]}")
      return
      ;;
    -f | --folder | --sites)
      _filedir -d
      return
      ;;
    --check-site)
      _filedir toml
      return
      ;;
    --import-sources)
      _filedir json
      return
      ;;
    --update)
      # The library's books, as the program lists them: one title a line.
      local title quoted
      COMPREPLY=()
      while IFS= read -r title; do
        # Quoted for the shell: a title may hold blanks, brackets, quotes or "&".
        [[ -n "$title" && "$title" == "$cur"* ]] && printf -v quoted '%q' "$title" &&
          COMPREPLY+=("$quoted")
      done < <("$program" --library --titles 2>/dev/null)
      return
      ;;
    --proxy | --timeout)
      return  # host:port or seconds, nothing to offer
      ;;
  esac

  if [[ "$cur" == -* ]]; then
    local options
    options="$("$program" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u)"
    [ -n "$options" ] || options="--site --folder --proxy --list-sites --help --version"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
}
complete -F _lumetra lumetra
