#!/usr/bin/env bash
# The layer check behind `make test`. Two rules over every #include under
# src/, tools/, bench/, fuzz/ and examples/ (tests/ may include anything):
#  - our headers: an include of one of our headers must point down the layer
#    graph below (a folder may always include its own headers);
#  - system headers: only the folders the graph allows may include an OS
#    header or SQLite's (the lists below), so that nothing else reaches Linux
#    but through src/platform and src/recman.
# Prints one line per include that breaks a rule and fails if there is one.
# Usage: bash scripts/check_includes.sh [--graph] [ROOT]
#   ROOT     the source tree (default: the one this script is in)
#   --graph  prints the graph the check holds the tree to, one line per
#            folder, and checks nothing
set -euo pipefail

print_graph=0
if [ "${1:-}" = "--graph" ]; then
    print_graph=1
    shift
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# ------------------------------------------------------------- the graph

# What each folder of src/ may include of ours besides its own headers.
declare -A allowed=(
    [utility]="userfile record runtime console text msg platform"
    # The user file's one home; recman for the online backup and the
    # whole-file check, which are engine work behind a small call.
    [userfile]="record runtime text platform recman"
    [record]="runtime platform"
    [msg]="runtime text platform"
    [runtime]="console text platform"
    [console]="platform"
    [text]="platform"
    [recman]="platform"
    [platform]=""
)
# The order --graph prints them in: top down.
src_order="utility userfile record msg runtime console text recman platform"

# Folders outside src/: which src/ folders they may not include (all others
# they may), and which other top folders they may include besides their own.
declare -A top_denied=(
    [tools]="recman" # the tools reach the record manager through record and userfile
    [bench]=""
    [fuzz]=""
    [examples]="recman" # a program on the installed library, which has no recman headers
)
declare -A top_allowed=(
    [tools]=""
    [bench]="tools" # benchmarks and fuzz targets also exercise the tools' modules
    [fuzz]="tools"
    [examples]=""
)
top_users="tools bench fuzz examples"

# ---------------------------------------------------------- system headers

# OS headers: what reaches Linux itself (processes, files and directories,
# terminals, signals, threads, memory maps, the dynamic loader). Names, and
# prefixes ending in "/" that cover a folder of headers.
os_headers="unistd.h fcntl.h dirent.h poll.h termios.h pthread.h signal.h csignal
    sched.h semaphore.h spawn.h dlfcn.h pwd.h grp.h netdb.h syslog.h glob.h ftw.h
    aio.h mqueue.h utime.h wait.h execinfo.h ucontext.h
    sys/ linux/ asm/ netinet/ arpa/
    thread mutex shared_mutex condition_variable future semaphore latch barrier
    stop_token atomic filesystem"
# <atomic> is counted with the threads: it has no use but one shared with a
# second thread or a signal handler. <csignal> and <signal.h> are standard C
# too, but signals are the OS's to deliver.
# Standard headers are not OS headers, though some reach the OS: <cstdio>
# and <cstdlib> (the DOS files, the environment and the exit go through
# src/platform by the layers' own rule: dos_fopen, dos_exit), <ctime>,
# <time.h> and <chrono> (date arithmetic; the clock itself is dos_get_date
# and dos_get_time), <csetjmp>, <cerrno>, and every container, string and
# algorithm header. Compiler intrinsics (<immintrin.h>) are not OS headers
# either.
sqlite_headers="sqlite3.h sqlite3ext.h"

# Who may include OS headers, and who SQLite's: the seam (src/platform for
# the machine, src/recman for the storage), and programs of their own (the
# tools, benchmarks, fuzz targets and the example are programs, not library
# layers); nothing under tools/ uses SQLite but through the record manager.
os_users="src/platform src/recman tools bench fuzz examples"
sqlite_users="src/recman bench"

# Named exceptions to the system-header rule: "file|header|reason" (the
# file relative to ROOT).
# The online backup and the whole-file check are the record manager's,
# reached through the user-file layer, and need none.
system_exceptions=(
    "fuzz/fuzz_table_pages.cpp|sqlite3.h|the page reads take SQLite's file handles: the target serves its images through handles of its own"
)

# ----------------------------------------------------------- --graph

if [ "$print_graph" = 1 ]; then
    yes_no() { [[ " $1 " == *" $2 "* ]] && echo yes || echo no; }
    for folder in $src_order; do
        printf '%-14s -> %s | OS headers: %s | SQLite: %s\n' "src/$folder" \
            "${allowed[$folder]:-(none of ours)}" "$(yes_no "$os_users" "src/$folder")" \
            "$(yes_no "$sqlite_users" "src/$folder")"
    done
    for top in $top_users; do
        ours="src/*"
        [ -n "${top_denied[$top]}" ] && ours+=" except ${top_denied[$top]}"
        [ -n "${top_allowed[$top]}" ] && ours+=", ${top_allowed[$top]}/"
        printf '%-14s -> %s | OS headers: %s | SQLite: %s\n' "$top/" "$ours" \
            "$(yes_no "$os_users" "$top")" "$(yes_no "$sqlite_users" "$top")"
    done
    printf '%-14s -> %s\n' "tests/" "anything (not checked)"
    for exception in "${system_exceptions[@]}"; do
        IFS='|' read -r file header reason <<<"$exception"
        printf '%-14s -> <%s>: %s (exception)\n' "$file" "$header" "$reason"
    done
    exit 0
fi

# ------------------------------------------------------------- the check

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

# True when `word` is one of the blank-separated words of `list`.
in_list() { # word list
    [[ " $2 " == *" $1 "* ]]
}

# The OS headers by name, and the folders of them.
declare -A os_names=()
os_prefixes=()
for name in $os_headers; do
    if [[ $name == */ ]]; then os_prefixes+=("$name"); else os_names[$name]=1; fi
done

# Sets `kind` to what system header `target` is: os, sqlite or empty.
system_kind() { # target
    local prefix
    kind=
    if in_list "$1" "$sqlite_headers"; then
        kind=sqlite
    elif [ -n "${os_names[$1]:-}" ]; then
        kind=os
    else
        for prefix in "${os_prefixes[@]}"; do
            if [[ $1 == "$prefix"* ]]; then
                kind=os
                break
            fi
        done
    fi
    return 0
}

# A system header `relative` may include: its folder is allowed, or it is a
# named exception.
system_header_allowed() { # relative kind target folder
    local exception file header reason users
    if [ "$2" = sqlite ]; then users=$sqlite_users; else users=$os_users; fi
    in_list "$4" "$users" && return 0
    for exception in "${system_exceptions[@]}"; do
        IFS='|' read -r file header reason <<<"$exception"
        [ "$file" = "$1" ] && [ "$header" = "$3" ] && return 0
    done
    return 1
}

# Checks one file. `owner` is its src/ folder, or its top folder for tools/,
# bench/, fuzz/ and examples/; `folder` is how the system-header lists name
# it (src/owner or owner).
check_file() { # file owner folder
    local file=$1 owner=$2 folder=$3 relative=${1#"$root"/}
    local number=0 line target first form kind
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        [[ $line =~ $include_line ]] || continue
        form=${BASH_REMATCH[1]}
        target=${BASH_REMATCH[2]}
        first=${target%%/*}
        system_kind "$target"
        if [ -n "$kind" ]; then
            if ! system_header_allowed "$relative" "$kind" "$target" "$folder"; then
                if [ "$kind" = sqlite ]; then
                    report "$relative" "$number" "$folder may not include <$target> (SQLite's headers: ${sqlite_users// /, } only)"
                else
                    report "$relative" "$number" "$folder may not include <$target>, an OS header (OS headers: ${os_users// /, } only)"
                fi
            fi
            continue
        fi
        if [[ $target != */* ]]; then
            # A header beside the file, or a standard header.
            continue
        fi
        if [ "$form" = "<" ] && [ -z "${ours[$first]:-}" ]; then
            continue # a standard or third-party header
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
            elif ! in_list "$first" "${allowed[$owner]}"; then
                report "$relative" "$number" "src/$owner may not include \"$target\" (allowed: ${allowed[$owner]:-none of ours})"
            fi
        elif [ -n "${ours[$first]:-}" ]; then
            if in_list "$first" "${top_denied[$owner]}"; then
                report "$relative" "$number" "$owner/ may not include \"$target\" (src/$first is not for $owner/)"
            fi
        elif ! in_list "$first" "${top_allowed[$owner]}"; then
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
        while IFS= read -r file; do check_file "$file" "$owner" "src/$owner"; done < <(sources "$dir")
    done
fi
for owner in $top_users; do
    [ -d "$root/$owner" ] || continue
    while IFS= read -r file; do check_file "$file" "$owner" "$owner"; done < <(sources "$root/$owner")
done

if [ "$violations" -gt 0 ]; then
    echo "check_includes: $violations include(s) against the layer graph" >&2
    exit 1
fi
