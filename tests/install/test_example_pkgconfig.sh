# The example shipped in share/doc/corvane-dev/examples, copied to a scratch
# folder, builds with its Makefile through `pkg-config --cflags --libs
# corvane` alone (PKG_CONFIG_PATH into the staging root; the .pc finds its
# prefix from its own place) and counts the classes of the demo user file;
# then, run as its comment says, of the users.csv shipped beside it.
source "$(dirname "$0")/install_support.sh"

root=$scratch/root
install_tree "$root" /usr/local
export PKG_CONFIG_PATH=$root/usr/local/$CORVANE_LIBDIR/pkgconfig

# The flags point into the staging root, wherever it is.
for flag in $(pkg-config --cflags-only-I --libs-only-L corvane); do
    case $(realpath -m "${flag:2}") in
    "$root"/usr/local/*) ;;
    *) fail "pkg-config flag $flag points outside $root/usr/local" ;;
    esac
done
[ "$(realpath -m "$(pkg-config --variable=includedir corvane)")" = "$root/usr/local/include" ] ||
    fail "includedir $(pkg-config --variable=includedir corvane)"

cp -r "$root/usr/local/share/doc/corvane-dev/examples" "$scratch/example"
MAKEFLAGS= make -s -C "$scratch/example" \
    CXXFLAGS="-O1 -Wall -Wextra -Werror $CORVANE_CONSUMER_FLAGS" >"$scratch/make.log" 2>&1 ||
    { cat "$scratch/make.log" >&2; fail "the example does not build through pkg-config"; }

mkdir "$scratch/run"
cd "$scratch/run"
make_demo_user_file "$CORVANE_BUILD_DIR/bin/userfile" bbsusr.dat
expect_status 0 env DOS_SCREEN_FILE="$scratch/run/screen.txt" "$scratch/example/classcount" </dev/null
diff -u <(classcount_demo_screen) <(screen_text screen.txt) || fail "classcount's screen (- expected, + shown)"
[ ! -e CATASTRO.TXT ] || fail "classcount logged a catastrophe: $(cat CATASTRO.TXT)"

# The example's own instructions, in the copied folder.
cd "$scratch/example"
grep -q '^//        userfile import bbsusr.dat users.csv$' classcount.cpp ||
    fail "classcount.cpp no longer says how to import users.csv"
expect_status 0 "$CORVANE_BUILD_DIR/bin/userfile" create bbsusr.dat </dev/null
expect_status 0 "$CORVANE_BUILD_DIR/bin/userfile" import bbsusr.dat users.csv </dev/null
expect_status 0 env DOS_SCREEN_FILE="$scratch/example/screen.txt" ./classcount </dev/null
diff -u - <(screen_text screen.txt) <<'SCREEN' || fail "classcount's screen on users.csv (- expected, + shown)"
Users per class in bbsusr.dat

  demo                 3
  Regular              2
  SYSOP                1
  Visitor              1

7 users in 4 classes
SCREEN
echo "install.example_pkgconfig: classcount built through pkg-config and ran"
