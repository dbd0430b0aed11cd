# Completes a command line in an interactive zsh, as a person pressing Tab would, and prints
# what zsh offers (the listing it draws under the line).
# Usage: zsh -f zsh_complete.zsh COMPLETIONS_FOLDER 'lumetra --site '
setopt extendedglob
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1=''; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' format ''; bindkey '^I' complete-word; setopt autolist nolistbeep"
zpty -w z "print -r -- '<<''ready>>'"
zpty -r z line '*<<ready>>*' || exit 1
zpty -n -w z "$2"$'\t'
# zsh draws the listing and returns to the line; read until nothing more comes for a while.
out=""
for i in {1..50}; do
  if zpty -r -t z chunk; then out+=$chunk; i=0; else sleep 0.1; fi
  [[ $out == *$'\n'* && $i -ge 10 ]] && break
done
zpty -d z
print -r -- ${out//$'\e'\[[0-9;?]#[a-zA-Z]/}
