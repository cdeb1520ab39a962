#!/usr/bin/env bash
# Whole-program speed of plova against the storage's own floor. Builds user
# files of 10,000, 100,000 and 1,000,000 users (10% and 100% of them in class
# MEMBERS) once in a temporary directory, then runs, alternating, ROUNDS rounds
# of every command below at 100,000 and 1,000,000 users:
#   cr10, cr100   plova -CR MEMBERS (10% and 100% members)
#   dl10, dl100   plova -DL MEMBERS (10% and 100% members)
#   help          plova -?  (open, Stat, the help screen)
#   floor10/100   scan_floor: a bare loop over the engine's physical walk
#                 with SQLite's own reads (the fair floor)
#   ahead10/100   scan_floor --read-ahead: the same loop reading the file as
#                 the engine does, 64 KB at a time (the floor of the same reads)
#   walk10/100    bench_walk --walk: Step First/Next through the record layer
#                 (the record manager's own share; when bench_walk is built)
#   select1       sqlite3 FILE 'select 1'
# and plova -? at 10,000 users (-? and select1 run 20 times a round, their
# mean the round's figure). Prints each command's median wall time with
# its spread (min-max) and its median peak resident size, then the ratios the
# goals name (the median of the per-round ratios, with their spread).
#
# Usage: bash bench/speed.sh [BUILD_DIR]
#   ROUNDS=5             rounds (at least 5)
#   PLOVA=path           the plova to time (default BUILD_DIR/bin/plova)
#   MAKE_USER_FILE=path  the user-file maker (default BUILD_DIR/bench/make_user_file)
#   WALK=path            the record-layer walk (default BUILD_DIR/bench/bench_walk)
#   KEEP=dir             build the user files there and keep them for the next run
#   PIN=cpus             run every command on these processors only (taskset -c
#                        cpus, e.g. PIN=4,5: two, as plova writes from a second
#                        thread), which takes the moves between processors out
#                        of a noisy machine's figures
set -euo pipefail
source "$(dirname "$0")/rounds.sh"

build=${1:-build}
rounds=${ROUNDS:-5}
plova=$(realpath "${PLOVA:-$build/bin/plova}")
maker=$(realpath "${MAKE_USER_FILE:-$build/bench/make_user_file}")
floor=$(realpath "$build/bench/scan_floor")
timer=$(realpath "$build/bench/run_timed")
walker=$(realpath "${WALK:-$build/bench/bench_walk}" 2>/dev/null || true)
[ -x "$walker" ] || walker=""
for tool in "$plova" "$maker" "$floor" "$timer"; do
    [ -x "$tool" ] || { echo "no $tool: run 'make bench' first" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
pin=()
if [ -n "${PIN:-}" ]; then
    command -v taskset >/dev/null || { echo "PIN needs taskset" >&2; exit 1; }
    pin=(taskset -c "$PIN")
fi
[ "$rounds" -ge 5 ] || { echo "ROUNDS must be at least 5" >&2; exit 1; }

if [ -n "${KEEP:-}" ]; then
    work=$KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
export DOS_DISPLAY=off

# One folder per file, each holding its bbsusr.dat (plova opens it there).
make_file() { # COUNT PERCENT
    local dir="$work/$1-$2"
    if [ ! -s "$dir/bbsusr.dat" ]; then
        echo "building $1 users, $2% members ..." >&2
        mkdir -p "$dir"
        "$maker" "$dir/bbsusr.dat.new" "$1" "$2"
        mv "$dir/bbsusr.dat.new" "$dir/bbsusr.dat"
    fi
}
sizes=(100000 1000000)
make_file 10000 10
for n in "${sizes[@]}"; do
    make_file "$n" 10
    make_file "$n" 100
done

# Every measured command as NAME|FOLDER|COMMAND LINE (a shell's words; the
# paths hold no blanks).
# The commands of a few milliseconds run 20 times a round (their mean counts
# as the round's figure), so that the machine's noise does not swamp them.
short="-n 20"
commands=("help@10000|$work/10000-10|$short $plova -?")
for n in "${sizes[@]}"; do
    commands+=(
        "cr10@$n|$work/$n-10|$plova -CR MEMBERS report.rpt"
        "floor10@$n|$work/$n-10|$floor bbsusr.dat"
        "ahead10@$n|$work/$n-10|$floor --read-ahead bbsusr.dat"
        ${walker:+"walk10@$n|$work/$n-10|$walker --walk bbsusr.dat"}
        "cr100@$n|$work/$n-100|$plova -CR MEMBERS report.rpt"
        "floor100@$n|$work/$n-100|$floor bbsusr.dat"
        "ahead100@$n|$work/$n-100|$floor --read-ahead bbsusr.dat"
        ${walker:+"walk100@$n|$work/$n-100|$walker --walk bbsusr.dat"}
        "dl10@$n|$work/$n-10|$plova -DL MEMBERS SYSOP 0 list"
        "dl100@$n|$work/$n-100|$plova -DL MEMBERS SYSOP 0 list"
        "help@$n|$work/$n-10|$short $plova -?"
        "select1@$n|$work/$n-10|$short sqlite3 bbsusr.dat 'select 1'"
    )
done

results="$work/results.txt"
: >"$results"
# One warm-up run of each, then the rounds, every command once per round.
for round in $(seq 0 "$rounds"); do
    for entry in "${commands[@]}"; do
        IFS='|' read -r name dir line <<<"$entry"
        # Each run writes a new output file: truncating the last round's
        # (up to 120 MB) would time the file system freeing its blocks.
        rm -f "$dir/report.rpt" "$dir/list.DIS"
        measured=$(cd "$dir" && eval "\${pin[@]+\"\${pin[@]}\"} \"\$timer\" $line" || true)
        [ "$round" -gt 0 ] && echo "$round $name $measured" >>"$results"
    done
    [ "$round" -gt 0 ] && echo "round $round of $rounds done" >&2
done


echo
echo "$rounds rounds, alternating; plova: $plova${PIN:+; on processors $PIN}"
printf '%-18s %10s %21s %12s\n' command median_s spread_s peak_kb
for entry in "${commands[@]}"; do
    name=${entry%%|*}
    read -r median low high < <(stats "$name" 3)
    read -r kb _ _ < <(stats "$name" 4)
    printf '%-18s %10.4f %10.4f-%-10.4f %12.0f\n' "$name" "$median" "$low" "$high" "$kb"
done

echo
echo "ratios (median of the per-round ratios, spread min-max)"
show_ratio() { # LABEL A B GOAL
    read -r median low high < <(ratio "$2" "$3")
    printf '%-44s %7.3f  (%.3f-%.3f)  goal %s\n' "$1" "$median" "$low" "$high" "$4"
}
for n in "${sizes[@]}"; do
    show_ratio "plova -CR, 10% members / floor @$n" "cr10@$n" "floor10@$n" "<= 1.2"
    show_ratio "plova -CR, 100% members / floor @$n" "cr100@$n" "floor100@$n" "<= 1.2"
    show_ratio "plova -DL, 10% members / floor @$n" "dl10@$n" "floor10@$n" "<= 1.2"
    show_ratio "plova -DL, 100% members / floor @$n" "dl100@$n" "floor100@$n" "<= 1.2"
    show_ratio "plova -CR, 10% / read-ahead floor @$n" "cr10@$n" "ahead10@$n" "(same reads)"
    show_ratio "plova -CR, 100% / read-ahead floor @$n" "cr100@$n" "ahead100@$n" "(same reads)"
    show_ratio "plova -DL, 10% / read-ahead floor @$n" "dl10@$n" "ahead10@$n" "(same reads)"
    show_ratio "plova -DL, 100% / read-ahead floor @$n" "dl100@$n" "ahead100@$n" "(same reads)"
    if [ -n "$walker" ]; then
        show_ratio "record-layer walk, 10% file / floor @$n" "walk10@$n" "floor10@$n" "(the engine)"
        show_ratio "record-layer walk, 100% file / floor @$n" "walk100@$n" "floor100@$n" "(the engine)"
        show_ratio "record-layer walk, 10% / read-ahead floor @$n" "walk10@$n" "ahead10@$n" "(same reads)"
    fi
    show_ratio "plova -? @$n / plova -? @10000" "help@$n" "help@10000" "<= 1.2"
    show_ratio "plova -? / sqlite3 'select 1' @$n" "help@$n" "select1@$n" "<= 1.5"
done

echo
echo "peak resident size (median KB), 100000 -> 1000000 users"
for command in cr10 cr100 dl10 dl100 help; do
    read -r small _ _ < <(stats "$command@100000" 4)
    read -r big _ _ < <(stats "$command@1000000" 4)
    printf '%-8s %8.0f -> %8.0f\n' "$command" "$small" "$big"
done
