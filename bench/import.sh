#!/usr/bin/env bash
# userfile import against sqlite3's own .import of the same CSV: for 100,000,
# 1,000,000 and 5,000,000 users (SIZES="..." for others), ROUNDS rounds (5
# unless given) alternating the two, each into a fresh file. `userfile import` makes a user file (338-byte records,
# key 0 the user id unique and case-insensitive, key 1 the class); sqlite3
# imports into a table of the CSV's six columns with the same two indexes
# (user id unique NOCASE, class NOCASE). Prints per size the median wall time
# with its spread (fastest-slowest), rows per second, the ratio of the medians,
# and the peak resident size of each (/usr/bin/time -v). Goal: within 1.5x of
# sqlite3 at 5,000,000 users, and the same peak memory at every size, under
# 64 MB.
# Usage: [SIZES="N ..."] bash bench/import.sh BUILD_DIR [ROUNDS]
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


cat > "$work/schema.sql" <<'EOF'
CREATE TABLE users (user_id TEXT, class TEXT, days_left INTEGER,
                    credits_available INTEGER, total_ever INTEGER, total_paid INTEGER);
CREATE UNIQUE INDEX users_user_id ON users (user_id COLLATE NOCASE);
CREATE INDEX users_class ON users (class COLLATE NOCASE);
EOF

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
    csv="$work/users-$users.csv"
    make_users_csv "$users" "$csv"
    cat "$csv" > /dev/null  # in the page cache for both
    : > "$work/ours.txt"
    : > "$work/sqlite.txt"
    for round in $(seq "$rounds"); do
        rm -f "$work"/u.dat* "$work"/s.db*
        "$userfile" create "$work/u.dat"
        timed "$userfile" import "$work/u.dat" "$csv" >> "$work/ours.txt"
        [ "$("$userfile" stat "$work/u.dat" | sed -n 's/^records: //p')" = "$users" ] ||
            { echo "userfile import stored the wrong number of users" >&2; exit 1; }
        sqlite3 "$work/s.db" < "$work/schema.sql"
        timed sqlite3 "$work/s.db" ".import --csv --skip 1 $csv users" >> "$work/sqlite.txt"
        [ "$(sqlite3 "$work/s.db" 'SELECT count(*) FROM users')" = "$users" ] ||
            { echo "sqlite3 .import stored the wrong number of rows" >&2; exit 1; }
        echo "  $users users, round $round: userfile $(tail -1 "$work/ours.txt") " \
             "sqlite3 $(tail -1 "$work/sqlite.txt") (seconds, peak KB)"
    done
    read -r ours ours_min ours_max < <(cut -d' ' -f1 "$work/ours.txt" | spread %.3f)
    read -r theirs theirs_min theirs_max < <(cut -d' ' -f1 "$work/sqlite.txt" | spread %.3f)
    ours_kb=$(cut -d' ' -f2 "$work/ours.txt" | sort -g | tail -1)
    theirs_kb=$(cut -d' ' -f2 "$work/sqlite.txt" | sort -g | tail -1)
    echo
    printf '%s users, median of %s rounds (fastest-slowest):\n' "$users" "$rounds"
    printf '  userfile import:  %8.3f s (%.3f-%.3f)  %9.0f rows/s  peak %6.1f MB\n' \
        "$ours" "$ours_min" "$ours_max" "$(awk -v n="$users" -v s="$ours" 'BEGIN { print n / s }')" \
        "$(awk -v k="$ours_kb" 'BEGIN { print k / 1024 }')"
    printf '  sqlite3 .import:  %8.3f s (%.3f-%.3f)  %9.0f rows/s  peak %6.1f MB\n' \
        "$theirs" "$theirs_min" "$theirs_max" \
        "$(awk -v n="$users" -v s="$theirs" 'BEGIN { print n / s }')" \
        "$(awk -v k="$theirs_kb" 'BEGIN { print k / 1024 }')"
    printf '  ratio userfile / sqlite3: %.2f (goal: at most 1.5 for 5,000,000 users, peak under 64 MB)\n\n' \
        "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
    rm -f "$csv"
done
