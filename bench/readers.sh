#!/usr/bin/env bash
# Readers beside writers, two programs on one user file of USERS users (10%
# in class MEMBERS): plova -CR MEMBERS
#   alone                    ROUNDS runs, the median wall time;
#   beside an import         while `userfile import` adds IMPORT users in one
#                            transaction (started, its log growing): plova
#                            must end normally (no 85, no red box) with the
#                            report of the file before the import, and the
#                            import must still be running when it ends;
#   beside a writer          while insert_users inserts synced users without
#                            pause for WRITER_SECONDS, plova runs again and
#                            again: its median against alone (goal <= 2x),
#                            and the writer's rate against its rate alone
#                            (goal >= 0.5x).
# Usage: bash bench/readers.sh [BUILD_DIR]
#   ROUNDS=5 USERS=1000000 IMPORT=500000 WRITER_SECONDS=10
#   PLOVA=path USERFILE=path INSERT_USERS=path MAKE_USER_FILE=path  (other builds)
set -euo pipefail

build=${1:-build}
rounds=${ROUNDS:-5}
users=${USERS:-1000000}
import=${IMPORT:-500000}
writer_seconds=${WRITER_SECONDS:-10}
plova=$(realpath "${PLOVA:-$build/bin/plova}")
userfile=$(realpath "${USERFILE:-$build/bin/userfile}")
writer=$(realpath "${INSERT_USERS:-$build/bench/insert_users}")
maker=$(realpath "${MAKE_USER_FILE:-$build/bench/make_user_file}")
timer=$(realpath "$build/bench/run_timed")
for tool in "$plova" "$userfile" "$writer" "$maker" "$timer"; do
    [ -x "$tool" ] || { echo "no $tool: run 'make bench' first" >&2; exit 1; }
done
export DOS_DISPLAY=off
# A fixed clock: the reports of two runs on the same users are the same bytes.
export DOS_CLOCK="2024-06-01 12:00:00"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

echo "making a user file of $users users and a CSV of $import more ..."
"$maker" pristine.dat "$users" 10
awk -v n="$import" 'BEGIN {
    printf "user_id,class,days_left,credits_available,total_ever,total_paid\r\n"
    for (i = 1; i <= n; i++) printf "Import %09d,MEMBERS,%d,%d,%d,%d\r\n", i, i % 365, i % 1000, i, i
}' > import.csv
fresh() { rm -f bbsusr.dat bbsusr.dat-wal bbsusr.dat-shm bbsusr.dat-journal; cp pristine.dat bbsusr.dat; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One timed run of plova -CR: "SECONDS EXIT", the report in $1.
report_run() {
    local start end status=0
    start=$(date +%s.%N)
    "$plova" -CR MEMBERS "$1" >/dev/null 2>&1 || status=$?
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $status"
}

# ---------------------------------------------------------------- alone
fresh
"$plova" -CR MEMBERS warm >/dev/null 2>&1 || true
: > alone.times
for _ in $(seq "$rounds"); do report_run alone | awk '{ print $1 }' >> alone.times; done
alone=$(median < alone.times)
before=$(md5sum < alone | cut -d' ' -f1)
echo "plova -CR alone: median ${alone} s over $rounds runs ($(sort -n alone.times | head -1)-$(sort -n alone.times | tail -1))"

# -------------------------------------------------------- beside an import
fresh
"$userfile" import bbsusr.dat import.csv > import.out 2>&1 &
importer=$!
# Until the import writes: its log (or, before the log, its journal) grows.
for _ in $(seq 3000); do
    size=$(stat -c %s bbsusr.dat-wal 2>/dev/null || stat -c %s bbsusr.dat-journal 2>/dev/null || echo 0)
    [ "$size" -gt 4000000 ] && break
    kill -0 "$importer" 2>/dev/null || break
    sleep 0.01
done
read -r seconds status < <(report_run beside)
running=no
kill -0 "$importer" 2>/dev/null && running=yes
wait "$importer" || true
same=no
[ -f beside ] && [ "$(md5sum < beside | cut -d' ' -f1)" = "$before" ] && same=yes
echo "plova -CR beside a $import-user import in one transaction: ${seconds} s, exit $status" \
     "(1 is a normal end), the report of the file before the import: $same," \
     "the import still running at plova's end: $running"
cat ./*.LOG ./*.TXT 2>/dev/null | head -3 || true

# ---------------------------------------------------------- beside a writer
fresh
read -r _ _ _ _ _ _ _ alone_rate < <("$writer" bbsusr.dat 5)
fresh
"$writer" bbsusr.dat "$writer_seconds" > writer.out &
inserter=$!
sleep 1
: > writer.times
statuses=""
while kill -0 "$inserter" 2>/dev/null; do
    read -r seconds status < <(report_run writing)
    kill -0 "$inserter" 2>/dev/null || break # ended during the run: not beside
    echo "$seconds" >> writer.times
    statuses="$statuses $status"
done
wait "$inserter" || true
read -r _ _ _ refused _ _ _ beside_rate < writer.out
runs=$(wc -l < writer.times)
if [ "$runs" -gt 0 ]; then
    beside=$(median < writer.times)
    echo "plova -CR beside a writer of synced inserts: median ${beside} s over $runs runs" \
         "($(sort -n writer.times | head -1)-$(sort -n writer.times | tail -1)), exit statuses:" \
         "$(tr ' ' '\n' <<<"$statuses" | sed '/^$/d' | sort | uniq -c | awk '{ printf " %s x%s", $2, $1 }');" \
         "$(awk -v b="$beside" -v a="$alone" 'BEGIN { printf "%.2f", b / a }')x alone (goal <= 2)"
else
    echo "plova -CR beside a writer of synced inserts: no run ended within the writer's $writer_seconds s"
fi
echo "writer alone: ${alone_rate} inserts/s; beside plova: ${beside_rate} inserts/s ($refused refused);" \
     "$(awk -v b="$beside_rate" -v a="$alone_rate" 'BEGIN { printf "%.2f", b / a }')x alone (goal >= 0.5)"
