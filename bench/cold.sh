#!/usr/bin/env bash
# plova on a user file that is not in the page cache: the compressed user
# file against the one of records stored whole, as a program meets them
# after a reboot. Builds, for USERS users (default 5,000,000), plova's files
# with 10% and 100% of the users in class MEMBERS with this build and with an
# older one (OLD_BUILD, records stored whole), then runs ROUNDS rounds, every
# command once per round in the same order (alternating). Before each run the
# file's pages are dropped from the page cache (dd iflag=nocache, which any
# user may do for a file he reads; the cache of other files stays) and
# fincore shows how much of it was left cached; each run then reads the file
# from the disk. Prints each command's median wall time with its spread and
# the ratios of the new build's time to the old one's (median of the
# per-round ratios, spread).
#
# The disk of a virtual machine may be cached by its host: the figures then
# show the reads through the guest's block layer rather than the platters.
#
# Usage: bash bench/cold.sh [BUILD_DIR]
#   OLD_BUILD=dir  the build of records stored whole (bin/plova,
#                  bench/make_user_file); required
#   USERS=n        users (default 5000000)
#   ROUNDS=n       rounds (default 5, at least 5)
#   KEEP=dir       build the files there and keep them for the next run (the
#                  same layout as bench/compression.sh's KEEP)
set -euo pipefail
source "$(dirname "$0")/rounds.sh"

build=${1:-build}
old=${OLD_BUILD:?OLD_BUILD must name the build of records stored whole}
users=${USERS:-5000000}
rounds=${ROUNDS:-5}
[ "$rounds" -ge 5 ] || { echo "ROUNDS must be at least 5" >&2; exit 1; }
new_plova=$(realpath "$build/bin/plova")
new_maker=$(realpath "$build/bench/make_user_file")
old_plova=$(realpath "$old/bin/plova")
old_maker=$(realpath "$old/bench/make_user_file")
timer=$(realpath "$build/bench/run_timed")
for tool in "$new_plova" "$new_maker" "$old_plova" "$old_maker" "$timer"; do
    [ -x "$tool" ] || { echo "no $tool (make bench, in both builds)" >&2; exit 1; }
done
command -v fincore >/dev/null || { echo "fincore (util-linux) is needed" >&2; exit 1; }
choose_work
export DOS_DISPLAY=off

echo "building the files of $users users ..." >&2
for percent in 10 100; do
    plova_file "$new_maker" "$work/new-$percent" "$percent" "$users"
    plova_file "$old_maker" "$work/old-$percent" "$percent" "$users"
done

# Drops FILE's pages from the page cache and prints the bytes still cached.
uncache() { # FILE
    dd if="$1" iflag=nocache count=0 status=none
    fincore --bytes --noheadings --output RES "$1"
}

echo
echo "file sizes"
for side in new old; do
    for percent in 10 100; do
        printf '  %-4s %3s%%  %14s bytes\n' "$side" "$percent" \
            "$(stat -c %s "$work/$side-$percent/bbsusr.dat")"
    done
done

results="$work/cold-results.txt"
: >"$results"
for round in $(seq 1 "$rounds"); do
    for percent in 10 100; do
        for side in new old; do
            program=$new_plova
            [ "$side" = old ] && program=$old_plova
            dir="$work/$side-$percent"
            rm -f "$dir/report.rpt"
            sync # the report before reaches the disk first, untimed
            left=$(uncache "$dir/bbsusr.dat")
            measured=$(cd "$dir" && "$timer" "$program" -CR MEMBERS report.rpt || true)
            echo "$round cr${percent}_$side $measured $left" >>"$results"
        done
    done
    echo "round $round of $rounds done" >&2
done

echo
echo "$rounds rounds, alternating, each run from a cold cache; $users users;" \
     "new: $build, old: $old"
printf '%-12s %10s %21s %12s %14s\n' command median_s spread_s peak_kb cached_before
for percent in 10 100; do
    for side in new old; do
        name="cr${percent}_$side"
        read -r median low high < <(stats "$name" 3)
        read -r kb _ _ < <(stats "$name" 4)
        read -r left _ _ < <(stats "$name" 5)
        printf '%-12s %10.4f %10.4f-%-10.4f %12.0f %14.0f\n' "$name" "$median" "$low" "$high" \
            "$kb" "$left"
    done
done
echo
echo "ratios new / old (median of the per-round ratios, spread min-max)"
for percent in 10 100; do
    read -r median low high < <(ratio "cr${percent}_new" "cr${percent}_old")
    printf 'plova -CR %3s%%, cold cache   %7.3f  (%.3f-%.3f)\n' "$percent" "$median" "$low" "$high"
done
