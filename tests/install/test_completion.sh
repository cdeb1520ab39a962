# userfile's bash completion, as make install places it: sourced from the
# installed tree, it offers the commands userfile lists, each command's own
# options (a value option as NAME=, nothing for its value written apart),
# the common options, and file names for the operands and after --.
source "$(dirname "$0")/install_support.sh"

root=$scratch/root
install_tree "$root" /usr/local
script=$root/usr/local/share/bash-completion/completions/userfile
[ -f "$script" ] || fail "no share/bash-completion/completions/userfile in the installed tree"
cmp -s "$script" "$CORVANE_SOURCE_DIR/tools/userfile/completion.bash" ||
    fail "the installed completion is not tools/userfile/completion.bash"

# shellcheck source=/dev/null
source "$script"
[ "$(complete -p userfile)" = "complete -F _userfile userfile" ] || fail "complete -p: $(complete -p userfile)"
userfile=$CORVANE_BUILD_DIR/bin/userfile

# What the completion offers for the words of a command line, the last one
# being completed, one per line, sorted.
offers() { # WORD...
    COMP_WORDS=("$userfile" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _userfile
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

mkdir "$scratch/work"
cd "$scratch/work"
touch users.dat users.csv other.txt -- -odd.dat
mkdir folder

commands=$("$userfile" --help | awk '/^$/ { exit } /^  [a-z]+ / { print $1 }' | LC_ALL=C sort)
[ "$(offers "")" = "$commands" ] || fail "commands offered: $(offers "" | tr '\n' ' ')"
[ "$(offers s)" = "$(printf 'save\nstat')" ] || fail "s: $(offers s | tr '\n' ' ')"
[ "$(offers --)" = "$(printf -- '--help\n--version')" ] || fail "--: $(offers -- | tr '\n' ' ')"
[ "$(offers --help "")" = "$commands" ] || fail "a command after --help"

while read -r expected words; do
    # shellcheck disable=SC2086
    got=$(offers $words | tr '\n' '|' | sed 's/|$//')
    [ "$got" = "$expected" ] || fail "userfile $words: offered '$got', expected '$expected'"
done <<'CASES'
--help|--record-length=|--version|-h create users.dat -
--record-length= create --rec
--help|--version|-h list -
--version list users.dat --v
users.csv|users.dat list users
folder create fo
CASES
# Nothing for the value of --record-length written apart from it.
[ -z "$(offers create --record-length "")" ] || fail "a value of --record-length was offered"
# After -- every word is a file name, one beginning with - too.
[ "$(offers list -- -o)" = "-odd.dat" ] || fail "list -- -o: $(offers list -- -o)"
# Every command's options are the ones its --help lists.
for command in $commands; do
    listed=$("$userfile" "$command" --help | awk '/^Options:/ { on = 1; next } /^$/ { on = 0 }
        on { for (i = 1; i <= NF; i++) if ($i ~ /^--/) { sub(/=.*/, "=", $i); print $i } }' | LC_ALL=C sort)
    [ "$(offers "$command" x --)" = "$listed" ] || fail "$command: $(offers "$command" x -- | tr '\n' ' ')"
done
echo "install.completion: commands, options and files offered as userfile lists them"
