#!/usr/bin/env bash
# The compressed user file against the one of records stored whole, side by
# side in one run. Builds once, in a temporary directory, for USERS users:
#   - plova's files (10% and 100% of the users in class MEMBERS, from
#     make_user_file) with this build (compressed) and with an older build
#     (OLD_BUILD: records stored whole);
#   - a CSV of the users (bench/import.sh's form) with the ids in random order
#     and the same sorted by id, imported by both builds' userfile into user
#     files, and by sqlite3 .import into a table of the CSV's columns with the
#     same two indexes (user id unique NOCASE, class NOCASE);
#   - a save file of the compressed user file (userfile save).
# Prints each file's bytes per user, then runs ROUNDS rounds, every command
# once per round in the same order (alternating), and prints each command's
# median wall time with its spread (min-max) and its median peak resident
# size, then the ratios the goals name (median of the per-round ratios, with
# their spread):
#   cr10 cr100 dl10 dl100   plova -CR / -DL MEMBERS, new and old
#   floor10 floor100        scan_floor on the compressed files: the stored
#                           record bytes in physical order, SQLite alone
#   export save check backup   userfile on the imported file, new and old
#   cpsync                  cp of the compressed file and a sync of the copy
#   import_rand import_key  userfile create + import (new and old), and
#   sqlite_rand sqlite_key  sqlite3 (schema, then .import)
#   load                    userfile create + load of the save file
#
# Usage: bash bench/compression.sh [BUILD_DIR]
#   OLD_BUILD=dir  the build of records stored whole (its bin/plova,
#                  bin/userfile, bench/make_user_file); required
#   USERS=n        users (default 1000000)
#   ROUNDS=n       rounds (default 5, at least 5)
#   PIN=cpus       run every command on these processors only (taskset -c)
#   KEEP=dir       build the files there and keep them for the next run
#   ONLY=regex     run only the commands whose names match (an extended
#                  regular expression, e.g. '^(cr|dl|floor)' at 5,000,000
#                  users, where a round of imports takes minutes); ratios of
#                  commands not run are left out
set -euo pipefail
source "$(dirname "$0")/rounds.sh"

build=${1:-build}
old=${OLD_BUILD:?OLD_BUILD must name the build of records stored whole}
users=${USERS:-1000000}
rounds=${ROUNDS:-5}
only=${ONLY:-.}
[ "$rounds" -ge 5 ] || { echo "ROUNDS must be at least 5" >&2; exit 1; }
new_plova=$(realpath "$build/bin/plova")
new_userfile=$(realpath "$build/bin/userfile")
new_maker=$(realpath "$build/bench/make_user_file")
old_plova=$(realpath "$old/bin/plova")
old_userfile=$(realpath "$old/bin/userfile")
old_maker=$(realpath "$old/bench/make_user_file")
floor=$(realpath "$build/bench/scan_floor")
timer=$(realpath "$build/bench/run_timed")
for tool in "$new_plova" "$new_userfile" "$new_maker" "$old_plova" "$old_userfile" \
            "$old_maker" "$floor" "$timer"; do
    [ -x "$tool" ] || { echo "no $tool (make bench, in both builds)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
pin=()
if [ -n "${PIN:-}" ]; then
    command -v taskset >/dev/null || { echo "PIN needs taskset" >&2; exit 1; }
    pin=(taskset -c "$PIN")
fi
choose_work
export DOS_DISPLAY=off

# ------------------------------------------------------------ the files

echo "building the files of $users users ..." >&2
for percent in 10 100; do
    plova_file "$new_maker" "$work/new-$percent" "$percent" "$users"
    plova_file "$old_maker" "$work/old-$percent" "$percent" "$users"
done
if [ ! -s "$work/rand.csv" ]; then
    make_users_csv "$users" "$work/rand.csv"
    { head -1 "$work/rand.csv"; tail -n +2 "$work/rand.csv" | LC_ALL=C sort -f; } > "$work/key.csv"
fi
users_schema "$work/schema.sql"
for side in new old; do
    program=$new_userfile
    [ "$side" = old ] && program=$old_userfile
    if [ ! -s "$work/$side.dat" ]; then
        "$program" create "$work/$side.dat"
        "$program" import "$work/$side.dat" "$work/rand.csv"
    fi
done
[ -s "$work/new.sav" ] || "$new_userfile" save "$work/new.dat" "$work/new.sav"
for order in rand key; do
    if [ ! -s "$work/sqlite-$order.db" ]; then
        sqlite3 "$work/sqlite-$order.db" < "$work/schema.sql"
        sqlite3 "$work/sqlite-$order.db" ".import --csv --skip 1 $work/$order.csv users"
    fi
    if [ ! -s "$work/new-$order.dat" ]; then
        "$new_userfile" create "$work/new-$order.dat"
        "$new_userfile" import "$work/new-$order.dat" "$work/$order.csv"
    fi
done
"$new_userfile" check "$work/new.dat" | tail -1
"$old_userfile" check "$work/old.dat" | tail -1 || true

per_user() { awk -v b="$(stat -c %s "$1")" -v n="$users" 'BEGIN { printf "%.1f", b / n }'; }
echo
echo "bytes per user ($users users)"
printf '  %-44s %8s\n' \
    "user file, compressed (import, ids random)" "$(per_user "$work/new-rand.dat")" \
    "user file, compressed (import, ids in key order)" "$(per_user "$work/new-key.dat")" \
    "user file, records whole (import, ids random)" "$(per_user "$work/old.dat")" \
    "sqlite3 .import, same indexes (ids random)" "$(per_user "$work/sqlite-rand.db")" \
    "sqlite3 .import, same indexes (ids in key order)" "$(per_user "$work/sqlite-key.db")" \
    "plova file, compressed (make_user_file)" "$(per_user "$work/new-100/bbsusr.dat")" \
    "plova file, records whole (make_user_file)" "$(per_user "$work/old-100/bbsusr.dat")"
awk -v a="$(stat -c %s "$work/new-rand.dat")" -v b="$(stat -c %s "$work/sqlite-rand.db")" \
    -v c="$(stat -c %s "$work/new-key.dat")" -v d="$(stat -c %s "$work/sqlite-key.db")" \
    'BEGIN { printf "  compressed / sqlite3: %.2f (ids random), %.2f (key order); goal <= 1.5\n",
             a / b, c / d }'

# ------------------------------------------------------------ the rounds

# NAME|FOLDER|BEFORE (untimed)|COMMAND (a shell's words; no blanks in paths)
commands=()
for percent in 10 100; do
    commands+=(
        "cr${percent}_new|$work/new-$percent|rm -f report.rpt|$new_plova -CR MEMBERS report.rpt"
        "cr${percent}_old|$work/old-$percent|rm -f report.rpt|$old_plova -CR MEMBERS report.rpt"
        "floor$percent|$work/new-$percent|:|$floor bbsusr.dat"
        "dl${percent}_new|$work/new-$percent|rm -f list.DIS|$new_plova -DL MEMBERS SYSOP 0 list"
        "dl${percent}_old|$work/old-$percent|rm -f list.DIS|$old_plova -DL MEMBERS SYSOP 0 list"
    )
done
for side in new old; do
    program=$new_userfile
    [ "$side" = old ] && program=$old_userfile
    commands+=(
        "export_$side|$work|:|$program export $side.dat"
        "save_$side|$work|rm -f out.sav|$program save $side.dat out.sav"
        "check_$side|$work|:|$program check $side.dat"
        "backup_$side|$work|rm -f copy.dat|$program backup $side.dat copy.dat"
        "import_rand_$side|$work|rm -f u.dat u.dat-journal|sh -c '$program create u.dat && $program import u.dat rand.csv'"
        "import_key_$side|$work|rm -f u.dat u.dat-journal|sh -c '$program create u.dat && $program import u.dat key.csv'"
    )
done
commands+=(
    "cpsync|$work|rm -f copy.dat|sh -c 'cp new.dat copy.dat && sync copy.dat'"
    "load_new|$work|rm -f u.dat u.dat-journal|sh -c '$new_userfile create u.dat && $new_userfile load u.dat new.sav'"
    "sqlite_rand|$work|rm -f s.db|sh -c 'sqlite3 s.db < schema.sql && sqlite3 s.db \".import --csv --skip 1 rand.csv users\"'"
    "sqlite_key|$work|rm -f s.db|sh -c 'sqlite3 s.db < schema.sql && sqlite3 s.db \".import --csv --skip 1 key.csv users\"'"
)

results="$work/results.txt"
: >"$results"
for round in $(seq 0 "$rounds"); do
    for entry in "${commands[@]}"; do
        IFS='|' read -r name dir before line <<<"$entry"
        [[ $name =~ $only ]] || continue
        # What the command before wrote reaches the disk first, untimed.
        (cd "$dir" && eval "$before") && sync
        measured=$(cd "$dir" && eval "\${pin[@]+\"\${pin[@]}\"} \"\$timer\" $line" || true)
        [ "$round" -gt 0 ] && echo "$round $name $measured" >>"$results"
    done
    rm -f "$work/copy.dat" "$work/u.dat" "$work/s.db" "$work/out.sav"
    [ "$round" -gt 0 ] && echo "round $round of $rounds done" >&2
done


echo
echo "$rounds rounds, alternating; $users users; new: $build, old: $old${PIN:+; on processors $PIN}"
printf '%-18s %10s %21s %12s\n' command median_s spread_s peak_kb
ran() { grep -q "^[0-9]* $1 " "$results"; }
for entry in "${commands[@]}"; do
    name=${entry%%|*}
    ran "$name" || continue
    read -r median low high < <(stats "$name" 3)
    read -r kb _ _ < <(stats "$name" 4)
    printf '%-18s %10.4f %10.4f-%-10.4f %12.0f\n' "$name" "$median" "$low" "$high" "$kb"
done

echo
echo "ratios (median of the per-round ratios, spread min-max)"
show() { # LABEL A B GOAL
    ran "$2" && ran "$3" || return 0
    read -r median low high < <(ratio "$2" "$3")
    printf '%-46s %7.3f  (%.3f-%.3f)  goal %s\n' "$1" "$median" "$low" "$high" "$4"
}
for percent in 10 100; do
    show "plova -CR $percent% / floor" "cr${percent}_new" "floor$percent" "<= 1.3"
    show "plova -DL $percent% / floor" "dl${percent}_new" "floor$percent" "<= 1.3"
    show "plova -CR $percent% / records whole" "cr${percent}_new" "cr${percent}_old" "<= 0.7"
    show "plova -DL $percent% / records whole" "dl${percent}_new" "dl${percent}_old" "<= 0.7"
done
for command in export save check backup import_rand import_key; do
    show "userfile $command / records whole" "${command}_new" "${command}_old" "< 1"
done
show "userfile backup / cp + sync" backup_new cpsync "<= 2"
show "userfile import (ids random) / sqlite3" import_rand_new sqlite_rand "<= 1.5"
show "userfile import (key order) / sqlite3" import_key_new sqlite_key "<= 1.5"
show "userfile load (ids random) / sqlite3 import" load_new sqlite_rand "<= 1.5"

echo
echo "peak resident size (median KB), new / records whole"
for command in cr10 cr100 dl10 dl100 export save check backup import_rand import_key; do
    ran "${command}_new" && ran "${command}_old" || continue
    read -r a _ _ < <(stats "${command}_new" 4)
    read -r b _ _ < <(stats "${command}_old" 4)
    printf '  %-12s %8.0f / %8.0f\n' "$command" "$a" "$b"
done
