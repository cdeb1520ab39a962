#!/usr/bin/env bash
# Tests of the layer check (scripts/check_includes.sh): one include planted in
# a small scratch tree per row, each expected to pass or to be flagged (our
# headers down the layer graph, OS and SQLite headers only where allowed), an
# upward include and an OS header planted in scratch copies of the real tree,
# which the check must name, the real tree itself passing, and --graph
# printing the graph.
# Usage: bash scripts/test_check_includes.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
check=$here/check_includes.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-includes-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A tree with every folder of the graph and one header in each.
make_tree() { # dir
    local folder
    for folder in utility userfile record recman runtime console text msg platform; do
        mkdir -p "$1/src/$folder"
        echo "#pragma once" >"$1/src/$folder/$folder.h"
    done
    mkdir -p "$1/tools/userfile" "$1/bench" "$1/fuzz" "$1/examples" "$1/tests/record"
}

# file (in the tree) | include line | pass or flag
rows=(
    "src/console/a.cpp|#include \"platform/platform.h\"|pass"
    "src/utility/a.cpp|#include \"msg/msg.h\"|pass"
    "src/record/a.h|#include \"runtime/runtime.h\"|pass"
    "src/text/a.cpp|#include \"text_internal.h\"|pass"
    "src/text/a.cpp|#include \"text/text.h\"|pass"
    "src/platform/a.cpp|#include <sys/stat.h>|pass"
    "src/recman/a.cpp|#include <sqlite3.h>|pass"
    "tools/a.cpp|#include \"utility/utility.h\"|pass"
    "bench/a.cpp|#include \"recman/recman.h\"|pass"
    "fuzz/a.cpp|#include \"fork_harness.h\"|pass"
    "bench/a.cpp|#include \"tools/csv.h\"|pass"
    "fuzz/a.cpp|#include \"tools/csv.h\"|pass"
    "tools/a.cpp|#include \"tools/csv.h\"|pass"
    "tests/record/a.cpp|#include \"utility/utility.h\"|pass"
    "src/runtime/a.cpp|#include \"msg/msg.h\"|flag"
    "src/platform/a.cpp|#include \"console/console.h\"|flag"
    "src/platform/a.cpp|  #  include <console/console.h>|flag"
    "src/console/a.cpp|#include \"text/text.h\"|flag"
    "src/text/a.cpp|#include \"console/console.h\"|flag"
    "src/record/a.h|#include \"recman/recman.h\"|flag"
    "src/record/a.h|#include \"utility/utility.h\"|flag"
    "src/recman/a.cpp|#include \"record/record.h\"|flag"
    "src/msg/a.cpp|#include \"console/console.h\"|flag"
    "src/utility/a.cpp|#include \"recman/recman.h\"|flag"
    "src/runtime/a.cpp|#include \"../msg/msg.h\"|flag"
    "src/console/a.cpp|#include \"tests/record/fake.h\"|flag"
    "tools/a.cpp|#include \"tests/record/fake.h\"|flag"
    "tools/a.cpp|#include \"bench/walk.h\"|flag"
    "bench/a.cpp|#include \"fuzz/fork_harness.h\"|flag"
    "fuzz/a.cpp|#include \"tests/support/files.h\"|flag"
    # The user-file layer: above record, beside nothing of the console's.
    "src/utility/a.cpp|#include \"userfile/userfile.h\"|pass"
    "src/userfile/a.cpp|#include \"record/record.h\"|pass"
    "src/userfile/a.cpp|#include \"recman/recman.h\"|pass"
    "src/userfile/a.cpp|#include \"text/text.h\"|pass"
    "src/userfile/a.cpp|#include \"utility/utility.h\"|flag"
    "src/userfile/a.cpp|#include \"console/console.h\"|flag"
    "src/userfile/a.cpp|#include \"msg/msg.h\"|flag"
    "src/record/a.h|#include \"userfile/userfile.h\"|flag"
    # The tools reach the record manager through record and userfile only.
    "tools/userfile/a.cpp|#include \"userfile/userfile.h\"|pass"
    "tools/a.cpp|#include \"record/record.h\"|pass"
    "tools/a.cpp|#include \"recman/recman.h\"|flag"
    "tools/userfile/a.cpp|#include \"recman/engine.h\"|flag"
    "tools/a.cpp|#include \"recman/file_check.h\"|flag"
    "examples/a.cpp|#include \"record/record.h\"|pass"
    "examples/a.cpp|#include \"recman/recman.h\"|flag"
    # OS headers: the seam and the programs only.
    "src/utility/a.cpp|#include <pthread.h>|flag"
    "src/utility/a.cpp|#include <thread>|flag"
    "src/runtime/a.cpp|#include <csignal>|flag"
    "src/console/a.cpp|  #  include <signal.h>|flag"
    "src/text/a.cpp|#include <unistd.h>|flag"
    "src/msg/a.cpp|#include <dirent.h>|flag"
    "src/record/a.cpp|#include <sys/types.h>|flag"
    "src/userfile/a.cpp|#include <filesystem>|flag"
    "src/runtime/a.cpp|#include <mutex>|flag"
    "src/console/a.cpp|#include <atomic>|flag"
    "src/utility/a.cpp|#include <condition_variable>|flag"
    "src/utility/a.cpp|#include <fcntl.h>|flag"
    "src/utility/a.cpp|#include <cstdio>|pass"
    "src/utility/a.cpp|#include <cstdlib>|pass"
    "src/runtime/a.cpp|#include <ctime>|pass"
    "src/runtime/a.cpp|#include <functional>|pass"
    "src/text/a.cpp|#include <string_view>|pass"
    "src/platform/a.cpp|#include <pthread.h>|pass"
    "src/platform/a.cpp|#include <csignal>|pass"
    "src/recman/a.cpp|#include <unistd.h>|pass"
    "src/recman/a.cpp|#include <sys/file.h>|pass"
    "tools/userfile/a.cpp|#include <sys/ioctl.h>|pass"
    "tools/a.cpp|#include <unistd.h>|pass"
    "bench/a.cpp|#include <pthread.h>|pass"
    "fuzz/a.cpp|#include <sys/mman.h>|pass"
    "tests/record/a.cpp|#include <pthread.h>|pass"
    # SQLite: the record manager, benchmarks and tests only.
    "src/record/a.cpp|#include <sqlite3.h>|flag"
    "src/platform/a.cpp|#include <sqlite3.h>|flag"
    "src/utility/a.cpp|#include \"sqlite3.h\"|flag"
    "tools/a.cpp|#include <sqlite3.h>|flag"
    "tools/userfile/a.cpp|#include <sqlite3.h>|flag"
    "fuzz/a.cpp|#include <sqlite3.h>|flag"
    "examples/a.cpp|#include <sqlite3.h>|flag"
    "bench/a.cpp|#include <sqlite3.h>|pass"
    "tests/record/a.cpp|#include <sqlite3.h>|pass"
)

number=0
for row in "${rows[@]}"; do
    IFS='|' read -r file line expected <<<"$row"
    number=$((number + 1))
    tree=$scratch/row$number
    make_tree "$tree"
    printf '// planted\n%s\n' "$line" >"$tree/$file"
    if output=$(bash "$check" "$tree" 2>&1); then got=pass; else got=flag; fi
    if [ "$got" != "$expected" ]; then
        fail "$file with '$line': expected $expected, got $got: $output"
    elif [ "$got" = flag ] && [[ $output != *"$file:2:"* ]]; then
        fail "$file with '$line': the report does not name the line: $output"
    fi
done

# A folder of src/ that the graph does not know is flagged.
tree=$scratch/unknown
make_tree "$tree"
mkdir -p "$tree/src/newlayer"
echo '#include "platform/platform.h"' >"$tree/src/newlayer/a.cpp"
if bash "$check" "$tree" >/dev/null 2>&1; then fail "a folder outside the graph passed"; fi

# The real tree passes as it is.
if ! output=$(bash "$check" "$repo" 2>&1); then
    fail "the real tree does not pass: $output"
fi

# A copy of the real tree with one include planted in `file`: the check
# names that line with `message`, and nothing else changes.
plant_in_copy() { # name file include message
    local copy=$scratch/$1 lines before output
    mkdir -p "$copy"
    for folder in src tools bench fuzz examples; do
        [ -d "$repo/$folder" ] && cp -r "$repo/$folder" "$copy/"
    done
    before=$(bash "$check" "$copy" 2>/dev/null || true)
    printf '%s\n' "$3" >>"$copy/$2"
    lines=$(wc -l <"$copy/$2")
    if output=$(bash "$check" "$copy" 2>&1); then
        fail "$3 planted in a copy of $2 passed"
    elif [[ $output != *"$2:$lines: $4"* ]]; then
        fail "the planted $3 is not named: $output"
    elif [ "$(bash "$check" "$copy" 2>/dev/null | grep -v "^$2:")" != "$before" ]; then
        fail "planting $3 changed the other reports"
    fi
}
plant_in_copy upward src/platform/timer.cpp '#include "utility/utility.h"' \
    'src/platform may not include "utility/utility.h"'
plant_in_copy threads src/utility/output_file.cpp '#include <pthread.h>' \
    'src/utility may not include <pthread.h>, an OS header'

# --graph prints one line per folder with what it may include, and checks
# nothing (it passes on a tree that would fail).
tree=$scratch/graph
make_tree "$tree"
echo '#include <pthread.h>' >"$tree/src/utility/a.cpp"
if ! graph=$(bash "$check" --graph "$tree" 2>&1); then
    fail "--graph failed: $graph"
else
    for want in "src/utility +-> userfile record runtime console text msg platform \| OS headers: no \| SQLite: no" \
                "src/userfile +-> record runtime text platform recman \| OS headers: no \| SQLite: no" \
                "src/recman +-> platform \| OS headers: yes \| SQLite: yes" \
                "src/platform +-> \(none of ours\) \| OS headers: yes \| SQLite: no" \
                "tools/ +-> src/\* except recman \| OS headers: yes \| SQLite: no" \
                "bench/ +-> src/\*, tools/ \| OS headers: yes \| SQLite: yes"; do
        grep -Eq "^$want\$" <<<"$graph" || fail "--graph lacks a line '$want': $graph"
    done
    for folder in utility userfile record msg runtime console text recman platform; do
        [ "$(grep -c "^src/$folder " <<<"$graph")" = 1 ] || fail "--graph has no one line for src/$folder"
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "layer check: ${#rows[@]} planted includes, the real tree, its planted copies and --graph behave as expected"
