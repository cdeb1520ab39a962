#!/usr/bin/env bash
# userfile import against sqlite3's own .import of the same CSV: for 100,000,
# 1,000,000 and 5,000,000 users (SIZES="..." for others), with the ids in
# random order and sorted by id, sqlite3's best case (ORDERS="random" or
# "key" for one of them), ROUNDS rounds (5 unless given) alternating the
# two, each into a fresh file. `userfile import` makes a user file (338-byte records,
# key 0 the user id unique and case-insensitive, key 1 the class); sqlite3
# imports into a table of the CSV's six columns with the same two indexes
# (user id unique NOCASE, class NOCASE). Prints per size the median wall time
# with its spread (fastest-slowest), rows per second, the median and spread
# of the rounds' ratios, and the peak resident size of each (/usr/bin/time
# -v). `userfile load` of a save file of the same users is timed in the same
# rounds, against the same sqlite3 import. Goal: within 1.5x of
# sqlite3 at every size and in either order, and the same peak memory at
# every size, under 64 MB.
# Usage: [SIZES="N ..."] [ORDERS="random key"] bash bench/import.sh BUILD_DIR [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/rounds.sh"

build=${1:-build}
rounds=${2:-5}
userfile="$build/bin/userfile"
[ -x "$userfile" ] || { echo "no $userfile: build first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


users_schema "$work/schema.sql"

# Runs a command under /usr/bin/time -v; prints "SECONDS PEAK_KB".
timed() {
    local report="$work/time.txt"
    /usr/bin/time -v -o "$report" "$@" >/dev/null
    awk -F': ' '
        /Elapsed \(wall clock\)/ {
            n = split($2, part, ":"); s = 0
            for (i = 1; i <= n; i++) s = s * 60 + part[i]
            seconds = s
        }
        /Maximum resident set size/ { kb = $2 }
        END { printf "%.3f %d\n", seconds, kb }' "$report"
}


for users in ${SIZES:-100000 1000000 5000000}; do
  for order in ${ORDERS:-random key}; do
    csv="$work/users-$users.csv"
    make_users_csv "$users" "$csv"
    if [ "$order" = key ]; then
        { head -1 "$csv"; tail -n +2 "$csv" | LC_ALL=C sort -f; } > "$csv.sorted"
        mv "$csv.sorted" "$csv"
    fi
    cat "$csv" > /dev/null  # in the page cache for both
    : > "$work/import.txt"
    : > "$work/load.txt"
    : > "$work/sqlite.txt"
    rm -f "$work/u.sav"
    for round in $(seq "$rounds"); do
        rm -f "$work"/u.dat* "$work"/l.dat* "$work"/s.db*
        "$userfile" create "$work/u.dat"
        timed "$userfile" import "$work/u.dat" "$csv" >> "$work/import.txt"
        [ "$("$userfile" stat "$work/u.dat" | sed -n 's/^records: //p')" = "$users" ] ||
            { echo "userfile import stored the wrong number of users" >&2; exit 1; }
        [ -s "$work/u.sav" ] || "$userfile" save "$work/u.dat" "$work/u.sav"
        "$userfile" create "$work/l.dat"
        timed "$userfile" load "$work/l.dat" "$work/u.sav" >> "$work/load.txt"
        sqlite3 "$work/s.db" < "$work/schema.sql"
        timed sqlite3 "$work/s.db" ".import --csv --skip 1 $csv users" >> "$work/sqlite.txt"
        [ "$(sqlite3 "$work/s.db" 'SELECT count(*) FROM users')" = "$users" ] ||
            { echo "sqlite3 .import stored the wrong number of rows" >&2; exit 1; }
        echo "  $users users ($order order), round $round: import $(tail -1 "$work/import.txt") " \
             "load $(tail -1 "$work/load.txt") sqlite3 $(tail -1 "$work/sqlite.txt") (seconds, peak KB)"
    done
    echo
    printf '%s users, ids in %s order, median of %s rounds (fastest-slowest):\n' "$users" "$order" "$rounds"
    for side in import load sqlite; do
        read -r median least most < <(cut -d' ' -f1 "$work/$side.txt" | spread %.3f)
        kb=$(cut -d' ' -f2 "$work/$side.txt" | sort -g | tail -1)
        label="userfile $side:"
        [ "$side" = sqlite ] && label="sqlite3 .import:"
        printf '  %-17s %8.3f s (%.3f-%.3f)  %9.0f rows/s  peak %6.1f MB\n' "$label" \
            "$median" "$least" "$most" "$(awk -v n="$users" -v s="$median" 'BEGIN { print n / s }')" \
            "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
    done
    for side in import load; do
        # The ratio of each round's pair, then their median and spread.
        read -r median least most < <(paste -d' ' "$work/$side.txt" "$work/sqlite.txt" |
            awk '{ print $1 / $3 }' | spread %.2f)
        printf '  ratio %s / sqlite3: %s (%s-%s) (goal: at most 1.5, peak under 64 MB)\n' \
            "$side" "$median" "$least" "$most"
    done
    echo
    rm -f "$csv"
  done
done
