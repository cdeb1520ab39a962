# The README's session as a user types it: every ```sh block between
# "<!-- session -->" and "<!-- end session -->" in README.md, in order, in one
# shell started in an empty folder, with the installed programs first on
# PATH, no terminal (DOS_DISPLAY=off) and no standard input. Every command
# must end with status 0 except plova's, which end with 1, as on DOS. What a
# block prints (standard output and error, CR dropped, trailing blanks left
# out) must be the ```text block between the "<!-- output -->" and
# "<!-- end output -->" that follow it; a block with none must print nothing.
source "$(dirname "$0")/install_support.sh"

root=$scratch/root
install_tree "$root" /usr/local
export PATH=$root/usr/local/bin:$PATH
unset DOS_SCREEN_FILE
for drive in {A..Z}; do unset "DOS_DRIVE_$drive"; done

# session-N.sh and output-N.txt: the code of each marked block, numbered from
# 1 in the README's order; an output block belongs to the session before it.
blocks=$scratch/blocks
mkdir "$blocks"
awk -v dir="$blocks" '
    /^<!-- session -->$/      { n++; part = "session"; printf "" > (dir "/session-" n ".sh"); next }
    /^<!-- end session -->$/  { part = ""; next }
    /^<!-- output -->$/       { part = "output"; printf "" > (dir "/output-" n ".txt"); next }
    /^<!-- end output -->$/   { part = ""; next }
    part != "" && /^```/      { code = !code; next }
    part == "session" && code { print > (dir "/session-" n ".sh") }
    part == "output" && code  { print > (dir "/output-" n ".txt") }
' "$CORVANE_SOURCE_DIR/README.md"
count=$(find "$blocks" -name 'session-*.sh' | wc -l)
[ "$count" -gt 0 ] || fail "README.md marks no session"
[ -s "$blocks/session-1.sh" ] || fail "README.md's first session holds no sh block"

# One script: a trap that stops at the first command whose status is wrong,
# then the blocks, each followed by a line that marks its end in the output.
script=$scratch/session.sh
{
    # shellcheck disable=SC2016
    echo 'trap '\''status=$?; case $BASH_COMMAND in *plova\ *) [ $status = 1 ] && status=0 ;; esac
          [ $status = 0 ] || { printf "\n@@ exit status %s: %s\n" "$status" "$BASH_COMMAND"; exit 99; }'\'' ERR'
    for n in $(seq 1 "$count"); do
        cat "$blocks/session-$n.sh"
        printf '\nprintf "\\n@@ end of block %d\\n"\n' "$n"
    done
} >"$script"

work=$scratch/work
mkdir "$work"
status=0
(cd "$work" && env -u CDPATH bash --norc --noprofile "$script" </dev/null >"$scratch/printed.txt" 2>&1) ||
    status=$?
if [ "$status" != 0 ]; then
    cat "$scratch/printed.txt" >&2
    fail "the README's session stopped (status $status): $(grep '^@@ exit status' "$scratch/printed.txt" || true)"
fi

# What each block printed: the lines before its end mark, the newline the
# mark began with left out.
tr -d '\r' <"$scratch/printed.txt" | sed 's/[ \t]*$//' | awk -v dir="$scratch" '
    /^@@ end of block [0-9]+$/ {
        file = dir "/printed-" $5 ".txt"
        if (n > 0 && lines[n] == "") n--
        printf "" > file
        for (i = 1; i <= n; i++) print lines[i] > file
        n = 0
        next
    }
    { lines[++n] = $0 }
'
for n in $(seq 1 "$count"); do
    [ -e "$scratch/printed-$n.txt" ] || fail "block $n of the session did not end"
    expected=$blocks/output-$n.txt
    [ -e "$expected" ] || : >"$expected"
    diff -u <(sed 's/[ \t]*$//' "$expected") "$scratch/printed-$n.txt" ||
        fail "block $n of the README's session prints otherwise (- README, + printed)"
done
echo "install.readme_session: $count blocks of the README's session ran as shown"
