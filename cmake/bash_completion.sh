#!/bin/sh
# Writes a bash completion for torval-sim from its own --help: options, fault names and
# setting keys, and the `test` command's options. Usage: bash_completion.sh TORVAL_SIM > FILE
set -eu
sim="$1"
opts=$("$sim" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u | tr '\n' ' ')
test_opts="-j $("$sim" test --help | grep -oE -- '--[a-z][a-z-]+' | sort -u | tr '\n' ' ')"
faults=$("$sim" --help | sed -n 's/.*fault present from the start (repeatable): //p' | tr -d ',' | tr '\n' ' ')
keys=$("$sim" --help | sed -n 's/^  \([a-z][a-zA-Z0-9.-]*\)=.*/\1=/p' | tr '\n' ' ')
cat <<COMPLETION
# bash completion for torval-sim (generated from its --help)
_torval_sim() {
  local cur prev
  cur="\${COMP_WORDS[COMP_CWORD]}"
  prev="\${COMP_WORDS[COMP_CWORD-1]}"
  case "\$prev" in
    --inject) COMPREPLY=(\$(compgen -W "$faults" -- "\$cur")); return ;;
    --set) compopt -o nospace; COMPREPLY=(\$(compgen -W "$keys" -- "\$cur")); return ;;
    --speed) COMPREPLY=(\$(compgen -W "max 0.5 1 2 4 8" -- "\$cur")); return ;;
    --buttons) COMPREPLY=(\$(compgen -W "active-low active-high" -- "\$cur")); return ;;
  esac
  if [ "\${COMP_WORDS[1]:-}" = test ] && [ "\$COMP_CWORD" -gt 1 ]; then
    if [[ "\$cur" == -* ]]; then COMPREPLY=(\$(compgen -W "$test_opts" -- "\$cur")); else compopt -o default; COMPREPLY=(); fi
    return
  fi
  if [[ "\$cur" == -* ]]; then
    COMPREPLY=(\$(compgen -W "$opts" -- "\$cur"))
  elif [ "\$COMP_CWORD" -eq 1 ]; then
    compopt -o default; COMPREPLY=(\$(compgen -W "test" -- "\$cur"))
  else
    compopt -o default; COMPREPLY=()
  fi
}
complete -F _torval_sim torval-sim
COMPLETION
