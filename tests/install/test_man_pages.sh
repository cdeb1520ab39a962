# The manual pages: groff and man render each page (and its installed gzip
# archive) without a single warning, each page's title is its name, and the
# pages say what the tools do: every userfile command the tool lists is in
# userfile(1) and every one the page shows is one the tool takes, each
# command's usage line in --help is a line of the page's SYNOPSIS and its
# options are described there, the exit statuses --help lists (userfile and
# each command, msgc, plova) are the page's, and every DOS_ setting the
# library reads is in corvane-settings(7).
source "$(dirname "$0")/install_support.sh"

export MANPAGER=cat PAGER=cat MANWIDTH=80 LC_ALL=C.UTF-8
pages="plova.1 userfile.1 msgc.1 corvane-settings.7"
for page in $pages; do
    source_page=$CORVANE_SOURCE_DIR/man/$page
    groff -man -ww -z "$source_page" 2>"$scratch/groff.err" || fail "groff failed on $page"
    [ ! -s "$scratch/groff.err" ] || { cat "$scratch/groff.err" >&2; fail "groff warns on $page"; }
    for rendered in "$source_page" "$CORVANE_BUILD_DIR/man/$page.gz"; do
        man --warnings -l "$rendered" >"$scratch/$page.txt" 2>"$scratch/man.err" || fail "man -l $rendered"
        [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "man warns on $rendered"; }
    done
    name=${page%.*}
    section=${page##*.}
    title=$(grep -m 1 '^\.TH ' "$source_page" | awk '{ print $2, $3 }')
    [ "$title" = "$(tr a-z A-Z <<<"$name") $section" ] || fail "$page: .TH says '$title'"
    grep -q "^$name \\\\- " "$source_page" || fail "$page: NAME line does not start with '$name \\-'"
done

# userfile(1) against the tool: the commands `userfile --help` lists are the
# commands the page's SYNOPSIS shows.
userfile=$CORVANE_BUILD_DIR/bin/userfile
tool_commands=$("$userfile" --help | awk '/^  [a-z]+ / { print $1 }' | LC_ALL=C sort)
page_commands=$(awk '/^\.SH SYNOPSIS/ { on = 1; next } /^\.SH / { on = 0 }
                     on && /^\.B userfile [a-z]+$/ { print $3 }' "$CORVANE_SOURCE_DIR/man/userfile.1" |
                LC_ALL=C sort -u)
[ -n "$tool_commands" ] || fail "no command in userfile --help"
[ "$tool_commands" = "$page_commands" ] ||
    fail "userfile(1) SYNOPSIS shows '$(echo $page_commands)', the tool lists '$(echo $tool_commands)'"

# Each page's SYNOPSIS against the program's --help, line for line, for
# every userfile command (its --help's usage line and its line in the top
# --help), and each page's EXIT STATUS against the statuses --help lists:
# the same numbers, for userfile and each of its commands, msgc and plova.
# Text compares without regard to case (the page writes operands in italics,
# --help in capitals) and with runs of blanks as one.
squeeze() { tr 'A-Z' 'a-z' | tr -s ' ' | sed 's/^ //; s/ $//'; }
synopsis_of() { # PAGE: the rendered SYNOPSIS lines
    MANWIDTH=200 man -l "$CORVANE_SOURCE_DIR/man/$1" 2>/dev/null |
        awk '/^SYNOPSIS/ { on = 1; next } /^[A-Z]/ { on = 0 } on && NF' | squeeze
}
statuses_of_page() { # PAGE: the numbers under EXIT STATUS
    awk '/^\.SH EXIT STATUS/ { on = 1; next } /^\.SH / { on = 0 }
         on && prev == ".TP" && /^\.B [0-9]+$/ { print $2 } { prev = $0 }' \
        "$CORVANE_SOURCE_DIR/man/$1" | LC_ALL=C sort -n | tr '\n' ' '
}
statuses_of_help() { # the numbers under "Exit status:" of a --help on stdin
    awk '/^Exit status:/ { on = 1; next } /^$/ { on = 0 } on && $1 ~ /^[0-9]+$/ { print $1 }' |
        LC_ALL=C sort -n | tr '\n' ' '
}
bin=$CORVANE_BUILD_DIR/bin
MANWIDTH=200 man -l "$CORVANE_SOURCE_DIR/man/userfile.1" >"$scratch/userfile.source.txt" 2>/dev/null
page_synopsis=$(synopsis_of userfile.1)
page_statuses=$(statuses_of_page userfile.1)
[ -n "$page_statuses" ] || fail "userfile(1) lists no exit status"
[ "$("$bin/userfile" --help | statuses_of_help)" = "$page_statuses" ] ||
    fail "userfile --help lists exit statuses '$("$bin/userfile" --help | statuses_of_help)', userfile(1) '$page_statuses'"
for command in $tool_commands; do
    help=$("$bin/userfile" "$command" --help)
    usage=$(head -n 1 <<<"$help" | sed 's/^usage: //' | squeeze)
    grep -qxF -- "$usage" <<<"$page_synopsis" ||
        fail "userfile $command --help shows '$usage'; userfile(1) SYNOPSIS has no such line"
    listed=$("$bin/userfile" --help | awk -v c="$command" '$1 == c' | sed 's/   .*//' | squeeze)
    [ "userfile $listed" = "$usage" ] || fail "userfile --help lists '$listed', userfile $command --help '$usage'"
    [ "$(statuses_of_help <<<"$help")" = "$page_statuses" ] ||
        fail "userfile $command --help lists exit statuses '$(statuses_of_help <<<"$help")', userfile(1) '$page_statuses'"
    # Every long option the command's --help lists is described in the page.
    for option in $(awk '/^Options:/ { on = 1; next } /^$/ { on = 0 }
                         on { for (i = 1; i <= NF; i++) if ($i ~ /^--/) { sub(/=.*/, "", $i); print $i } }' <<<"$help"); do
        grep -qF -- "$option" "$scratch/userfile.source.txt" || fail "userfile(1) does not describe $command's $option"
    done
done
for line in "userfile --help" "userfile --version" "msgc --help" "msgc --version" "plova --help" "plova --version"; do
    program=${line%% *}
    grep -qxF -- "$line" <<<"$(synopsis_of "$program.1")" || fail "$program(1) SYNOPSIS has no line '$line'"
done
for program in msgc plova; do
    help=$(cd "$scratch" && "$bin/$program" --help </dev/null)
    [ -n "$(statuses_of_help <<<"$help")" ] || fail "$program --help lists no exit status"
    [ "$(statuses_of_help <<<"$help")" = "$(statuses_of_page "$program.1")" ] ||
        fail "$program --help lists exit statuses '$(statuses_of_help <<<"$help")', $program(1) '$(statuses_of_page "$program.1")'"
    usage=$(head -n 1 <<<"$help" | sed 's/^usage: //' | squeeze)
    grep -qxF -- "$usage" <<<"$(synopsis_of "$program.1")" ||
        [ "$program" = plova ] || fail "$program --help shows '$usage'; $program(1) SYNOPSIS has no such line"
done
# plova's usage lines are its DOS switches, each one a SYNOPSIS line.
while read -r usage; do
    grep -qxF -- "$usage" <<<"$(synopsis_of plova.1)" || fail "plova --help shows '$usage'; plova(1) has no such line"
done < <("$bin/plova" --help | awk '/^usage: / { sub(/^usage: /, ""); print; next } /^       plova / { print; next } { exit }' | squeeze)

# Every DOS_ setting the library reads, DOS_DRIVE_<letter> as DOS_DRIVE_C.
settings=$(grep -rhoE 'getenv\("DOS_[A-Z_]+"\)|"DOS_DRIVE_X"' "$CORVANE_SOURCE_DIR/src" |
           grep -oE 'DOS_[A-Z_]+' | sed 's/^DOS_DRIVE_X$/DOS_DRIVE_C/' | LC_ALL=C sort -u)
[ -n "$settings" ] || fail "no DOS_ setting found in src/"
for setting in $settings ZORUDUR; do
    grep -q "$setting" "$scratch/corvane-settings.7.txt" || fail "corvane-settings(7) does not describe $setting"
done
echo "install.man_pages: $pages render cleanly; settings: $(echo $settings)"
