# Shared by the tests of tests/install: the scratch folder, installing the
# build into a staging root, a demo user file, the screen a program left.
# The environment comes from CTest: CORVANE_BUILD_DIR, CORVANE_SOURCE_DIR,
# CORVANE_LIBDIR, CORVANE_CONSUMER_FLAGS.
set -euo pipefail

: "${CORVANE_BUILD_DIR:?}" "${CORVANE_SOURCE_DIR:?}" "${CORVANE_LIBDIR:?}"
CORVANE_CONSUMER_FLAGS=${CORVANE_CONSUMER_FLAGS:-}
export DOS_DISPLAY=off
unset DOS_SCREEN_FILE DOS_CLOCK DOS_VIDEO_MODE DOS_RECORD_MANAGER

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The expected file list for a prefix (relative to the root, no leading /)
# and a library folder.
expected_files() { # PREFIX LIBDIR
    grep -v '^#' "$CORVANE_SOURCE_DIR/tests/install/installed_files.txt" |
        sed -e "s|^LIBDIR/|$2/|" -e "s|^|$1/|" | LC_ALL=C sort
}

# Every file and link under a folder, relative to it, sorted.
files_under() { # DIR
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# What `make install DESTDIR=ROOT PREFIX=PREFIX` does, without building.
install_tree() { # ROOT PREFIX
    DESTDIR=$1 cmake --install "$CORVANE_BUILD_DIR" --prefix "$2" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log" >&2; fail "cmake --install into $1 failed"; }
}

# A user file made from data/demo_users.csv with the given userfile.
make_demo_user_file() { # USERFILE PATH
    "$1" create "$2" </dev/null
    "$1" import "$2" "$CORVANE_SOURCE_DIR/data/demo_users.csv" </dev/null
}

# The 25 text rows of a DOS_SCREEN_FILE, trailing blanks and the empty rows
# at the bottom left out.
screen_text() { # FILE
    head -n 25 "$1" | sed 's/ *$//' |
        awk '{ rows[NR] = $0; if ($0 != "") last = NR } END { for (i = 1; i <= last; i++) print rows[i] }'
}

# The Debian packages of the build (cpack, as `make package` runs it) in DIR.
build_packages() { # DIR
    cpack --config "$CORVANE_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$1" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log" >&2; fail "cpack"; }
}

# The names of the ELF sections of a program, or of every object of an archive.
section_names() { # FILE
    readelf -SW "$1" | awk '$1 == "[" { print $3; next } $1 ~ /^\[[0-9]+\]$/ { print $2 }'
}

# Runs a command expecting exit status STATUS.
expect_status() { # STATUS COMMAND...
    local want=$1
    shift
    local got=0
    "$@" || got=$?
    [ "$got" = "$want" ] || fail "$* exited with $got, expected $want"
}

# The screen the example leaves for the demo user file.
classcount_demo_screen() {
    cat <<'SCREEN'
Users per class in bbsusr.dat

  demo                 7
  Regular              12
  SYSOP                3
  Visitor              7

29 users in 4 classes
SCREEN
}
