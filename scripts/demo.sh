#!/usr/bin/env bash
# The demo behind `make demo`: builds a demo user file from data/demo_users.csv
# in a scratch folder, runs plova's class report and distribution list on it,
# and shows the files written (with their CR LF line ends) and the final screen.
# Usage: bash scripts/demo.sh BUILD_DIR
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$repo/$build ;; esac
bin=$build/bin
for program in plova userfile; do
    if [ ! -x "$bin/$program" ]; then
        echo "demo: $bin/$program is missing; build first (make build)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/plova-demo-XXXXXX")
cd "$work"
export DOS_DISPLAY=off      # the screen goes to a file, shown below
export DOS_SCREEN_FILE=$work/screen.txt

rule() { printf '%s\n' "------------------------------------------------------------------------------"; }

# The screen as plova left it: the 25 text rows, trailing blanks and empty
# rows at the bottom left out.
show_screen() {
    head -n 25 "$DOS_SCREEN_FILE" | sed 's/ *$//' | awk '
        { rows[NR] = $0; if ($0 != "") last = NR }
        END { for (i = 1; i <= last; i++) print "  | " rows[i] }'
}

# Runs plova with its arguments; its exit status is 1 on every normal path.
run_plova() {
    echo "\$ plova $*"
    set +e
    "$bin/plova" "$@"
    status=$?
    set -e
    echo "exit status $status (plova always ends with 1; 90 means a fatal error)"
    echo "final screen:"
    show_screen
}

echo "Demo folder: $work"
"$bin/userfile" create bbsusr.dat >/dev/null
"$bin/userfile" import bbsusr.dat "$repo/data/demo_users.csv" >/dev/null
echo "User file bbsusr.dat made from data/demo_users.csv ($(($(wc -l <"$repo/data/demo_users.csv") - 1)) users)."
rule

run_plova -CR demo report.rpt
rule
echo "report.rpt ($(wc -c <report.rpt) bytes; every line ends with CR LF, shown here as plain lines):"
tr -d '\r' <report.rpt
lines=$(grep -c '' report.rpt)
crlf=$(grep -c $'\r$' report.rpt || true)
echo "[$crlf of $lines lines end with CR LF]"
rule

run_plova -DL demo SYSOP 0 demo
rule
echo "demo.DIS as bytes (cat -A: ^M\$ is CR LF):"
cat -A demo.DIS
rule

if [ -e PLOVAERR.LOG ]; then
    echo "PLOVAERR.LOG:"
    cat -A PLOVAERR.LOG
    echo
else
    echo "No PLOVAERR.LOG: both commands ran without a failure."
fi
echo "Files are left in $work"
