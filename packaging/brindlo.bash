# bash completion for brindlo
_brindlo() {
  local cur prev words cword
  _init_completion || return
  local command=${words[1]}
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W 'backup check schedule --help --version' -- "$cur"))
    return
  fi
  case $prev in
    --folder)
      _filedir -d
      return
      ;;
    --per-zip | --zips | --base | --from | --to | --at)
      return
      ;;
  esac
  case $command in
    backup)
      COMPREPLY=($(compgen -W '--folder --per-zip --zips --base --from --to --cookie-stdin --remember --quiet
        --json --scheduled' -- "$cur"))
      ;;
    check)
      COMPREPLY=($(compgen -W '--folder --cookie-stdin --quiet --json' -- "$cur"))
      ;;
    schedule)
      COMPREPLY=($(compgen -W 'daily weekly off --at' -- "$cur"))
      ;;
  esac
} && complete -F _brindlo brindlo
