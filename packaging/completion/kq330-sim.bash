# bash completion for kq330-sim                                   -*- shell-script -*-
#
# Installed as /usr/share/bash-completion/completions/kq330-sim, where bash-completion loads it
# the first time the simulator's name is completed.

_kq330_sim()
{
    local cur prev words cword split
    # block:K is one word.
    _init_completion -s -n : || return

    case $prev in
        --baud | --max-speed)
            # The line speeds the programs offer; the simulator takes any other too.
            COMPREPLY=($(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200 230400' \
                -- "$cur"))
            return
            ;;
        --garbage-reply | --split-reply)
            COMPREPLY=($(compgen -W 'identify info interface entry header end block:' \
                -- "$cur"))
            [[ ${COMPREPLY-} == block: ]] && compopt -o nospace
            __ltrim_colon_completions "$cur"
            return
            ;;
        --drop-at)
            COMPREPLY=($(compgen -W 'header end block:' -- "$cur"))
            [[ ${COMPREPLY-} == block: ]] && compopt -o nospace
            __ltrim_colon_completions "$cur"
            return
            ;;
        --log | --save | --queue)
            _filedir
            return
            ;;
        --port | --model | --firmware-version | --updated-version | --info-block | --interface | \
            --reply-delay | --nak-header | --nak-block | --silent-after-block | --split-pause | \
            --drop-at-block | --refuse-after-close | --power-off-at | --power-on-at | \
            --flood-at | --flap-cts | --power-cycle-after-update | --quit-at | --printer | \
            --plug-after | --plug-gap | --unplug-after)
            # A number, a code or a printer's options of the user's own.
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help -h --version --port --model --unknown-model
            --firmware-version --updated-version --info-block --interface --baud --start-off
            --reply-delay --pace --log --save --silent-first-identify --no-info-reply
            --nak-header --nak-block --silent-after-header --silent-after-block --garbage-reply
            --split-reply --split-pause --drop-at --drop-at-block --refuse-after-close --max-speed
            --power-off-at --power-on-at --flood-at --flap-cts --power-cycle-after-update
            --exit-after-update --quit-at --no-update-expected --queue --printer --plug-after
            --plug-gap --unplug-after --exit-after-queue' -- "$cur"))
    fi
} &&
    complete -F _kq330_sim kq330-sim
