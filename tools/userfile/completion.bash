# bash completion for userfile: its commands, each command's options, and
# file names for the operands. Installed as
# share/bash-completion/completions/userfile, where bash-completion loads it
# the first time userfile is completed.
#
# The commands and options are read from the program's own --help (made from
# its command table), so the completion offers exactly what the program
# takes, also after a command or an option is added.

# The commands `userfile --help` lists (its usage lines, up to the first
# empty line).
_userfile_commands() {
    "$1" --help 2>/dev/null | awk '/^$/ { exit } /^  [a-z]+ / { print $1 }'
}

# The options `userfile [COMMAND] --help` lists under "Options:", a value
# option as NAME= (e.g. --record-length=).
_userfile_options() {
    "$1" ${2:+"$2"} --help 2>/dev/null | awk '
        /^Options:/ { on = 1; next }
        /^$/ { on = 0 }
        on { for (i = 1; i <= NF; i++) if ($i ~ /^-/) {
                 sub(/,$/, "", $i); sub(/=.*/, "=", $i); print $i } }'
}

_userfile() {
    local program=${COMP_WORDS[0]}
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command is the first word after the program that is no option.
    local command= i ended=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --) ended=1; break ;;
        -*) ;;
        *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    for ((i = i + 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && ended=1
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* && -z $ended ]]; then
            COMPREPLY=($(compgen -W "$(_userfile_options "$program")" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_userfile_commands "$program")" -- "$cur"))
        fi
        return 0
    fi

    local options
    options=$(_userfile_options "$program" "$command")
    # The value of an option written apart from it: a number, nothing to offer.
    if [[ -z $ended && $prev == --* ]] && grep -qx -- "$prev=" <<<"$options"; then
        return 0
    fi
    if [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return 0
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
}
complete -F _userfile userfile
