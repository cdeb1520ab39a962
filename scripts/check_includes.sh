#!/usr/bin/env bash
# The layer check behind `make test`: every #include of one of our headers
# under src/, tools/, bench/ and fuzz/ must point down the layer graph below
# (a folder may always include its own headers). tests/ may include anything.
# Prints one line per include that breaks the graph and fails if there is one.
# Usage: bash scripts/check_includes.sh [ROOT]   (ROOT: the source tree, default ..)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# What each folder of src/ may include besides its own headers.
declare -A allowed=(
    [utility]="userfile record runtime console text msg platform"
    [userfile]="record runtime text platform recman"   # recman: backup.h and file_check.h only
    [record]="runtime platform"
    [msg]="runtime text platform"
    [runtime]="console text platform"
    [console]="platform"
    [text]="platform"
    [recman]="platform"   # and SQLite, a system header
    [platform]=""
)
# Folders outside src/ that may include anything under src/, and besides that
# these folders (benchmarks and fuzz targets also exercise the tools' modules).
declare -A top_allowed=(
    [tools]=""
    [bench]="tools"
    [fuzz]="tools"
)
top_users="tools bench fuzz"

# Our header folders: the ones in the graph and any other folder of src/ (a new
# folder must be given its place in the graph before it may be included).
declare -A ours=()
for folder in "${!allowed[@]}"; do ours[$folder]=1; done
if [ -d "$root/src" ]; then
    for dir in "$root"/src/*/; do
        [ -d "$dir" ] && ours[$(basename "$dir")]=1
    done
fi

# An include line: its form (" or <) and the name between the marks.
include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]*)[">]'

violations=0
report() { # file line text
    echo "$1:$2: $3"
    violations=$((violations + 1))
}

# Checks one file. `owner` is its src/ folder, or its top folder for tools/,
# bench/ and fuzz/.
check_file() { # file owner
    local file=$1 owner=$2 relative=${1#"$root"/}
    local number=0 line target first form
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        [[ $line =~ $include_line ]] || continue
        form=${BASH_REMATCH[1]}
        target=${BASH_REMATCH[2]}
        first=${target%%/*}
        if [[ $target != */* ]]; then
            # A header beside the file, or a system header.
            continue
        fi
        if [ "$form" = "<" ] && [ -z "${ours[$first]:-}" ]; then
            continue # a system or third-party header
        fi
        if [[ /$target/ == */../* || /$target/ == */./* ]]; then
            report "$relative" "$number" "\"$target\": name our headers from their folder, without . or .."
            continue
        fi
        if [ "$first" = "$owner" ]; then
            continue
        fi
        if [ -n "${allowed[$owner]+set}" ]; then
            if [ -z "${ours[$first]:-}" ]; then
                report "$relative" "$number" "src/$owner includes \"$target\", which is not a header under src/"
            elif [ -z "${allowed[$first]+set}" ]; then
                report "$relative" "$number" "src/$first has no place in the layer graph yet"
            elif [[ " ${allowed[$owner]} " != *" $first "* ]]; then
                report "$relative" "$number" "src/$owner may not include \"$target\" (allowed: ${allowed[$owner]:-none of ours})"
            fi
        elif [ -z "${ours[$first]:-}" ] && [[ " ${top_allowed[$owner]} " != *" $first "* ]]; then
            report "$relative" "$number" "$owner/ may not include \"$target\" (allowed: headers under src/${top_allowed[$owner]:+ and ${top_allowed[$owner]}/})"
        fi
    done <"$file"
}

sources() { # dir
    find "$1" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) | sort
}

if [ -d "$root/src" ]; then
    for dir in "$root"/src/*/; do
        [ -d "$dir" ] || continue
        owner=$(basename "$dir")
        if [ -z "${allowed[$owner]+set}" ]; then
            report "src/$owner" 0 "a folder without a place in the layer graph (add it to scripts/check_includes.sh)"
            continue
        fi
        while IFS= read -r file; do check_file "$file" "$owner"; done < <(sources "$dir")
    done
fi
for owner in $top_users; do
    [ -d "$root/$owner" ] || continue
    while IFS= read -r file; do check_file "$file" "$owner"; done < <(sources "$root/$owner")
done

if [ "$violations" -gt 0 ]; then
    echo "check_includes: $violations include(s) against the layer graph" >&2
    exit 1
fi
