# What the whole-program benchmark scripts share, sourced by them: the
# median and spread of a round's figures, per-round ratios, and the users
# CSV they import. Not a benchmark of its own.

# Median, least and most of the numbers on standard input: "median min max"
# (printed with FORMAT, default %s).
spread() { # [FORMAT]
    sort -g | awk -v f="${1:-%s}" '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf f " " f " " f "\n", m, v[1], v[NR] }'
}

# The spread of field FIELD of NAME's lines in $results (lines "ROUND NAME
# FIGURES...").
stats() { # NAME FIELD
    awk -v name="$1" -v f="$2" '$2 == name { print $f }' "$results" | spread
}

# The spread of the per-round ratios of A's time to B's in $results.
ratio() { # A B
    awk -v a="$1" -v b="$2" '
        $2 == a { x[$1] = $3 } $2 == b { y[$1] = $3 }
        END { for (r in x) if (r in y && y[r] > 0) print x[r] / y[r] }' "$results" | spread %.3f
}

# A CSV of COUNT users in the import's form: ids in no key order, four
# classes, written to FILE.
make_users_csv() { # COUNT FILE
    awk -v n="$1" 'BEGIN {
        split("NEW USER SYSOP VIP", class, " ")
        printf "user_id,class,days_left,credits_available,total_ever,total_paid\r\n"
        for (i = 1; i <= n; i++) {
            h = (i * 2654435761) % 4294967296
            printf "Caller %08x %d,%s,%d,%d,%d,%d\r\n", h, i, class[i % 4 + 1], i % 365,
                   (i * 7) % 100000, (i * 13) % 1000000, i % 1000
        }
    }' > "$2"
}

# Sets `work` to the folder the files go in: KEEP's (made if need be and
# kept for the next run) or a temporary one removed at exit.
choose_work() {
    if [ -n "${KEEP:-}" ]; then
        work=$(realpath -m "$KEEP")
        mkdir -p "$work"
    else
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
    fi
}

# plova's user file of COUNT users, PERCENT of them in class MEMBERS, made by
# MAKER as DIR/bbsusr.dat unless it is there already.
plova_file() { # MAKER DIR PERCENT COUNT
    if [ ! -s "$2/bbsusr.dat" ]; then
        mkdir -p "$2"
        "$1" "$2/bbsusr.dat.new" "$4" "$3"
        mv "$2/bbsusr.dat.new" "$2/bbsusr.dat"
    fi
}

# The table sqlite3 imports the users CSV into, with the user file's two
# keys as indexes, written to FILE.
users_schema() { # FILE
    cat > "$1" <<'EOF'
CREATE TABLE users (user_id TEXT, class TEXT, days_left INTEGER,
                    credits_available INTEGER, total_ever INTEGER, total_paid INTEGER);
CREATE UNIQUE INDEX users_user_id ON users (user_id COLLATE NOCASE);
CREATE INDEX users_class ON users (class COLLATE NOCASE);
EOF
}
