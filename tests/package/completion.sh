#!/usr/bin/env bash
# The command line's completion as bash-completion runs it.
set -eo pipefail
source /usr/share/bash-completion/bash_completion
source "$1"
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _brindlo
  echo "${COMPREPLY[*]}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$want" ] || { echo "brindlo ${*}: '$got', not '$want'" >&2; exit 1; }
}
expect "--cookie-stdin" brindlo backup --coo
expect "schedule" brindlo sch
expect "daily weekly off --at" brindlo schedule ""
expect "--folder --cookie-stdin --quiet --json" brindlo check ""
expect "" brindlo backup --zips ""
