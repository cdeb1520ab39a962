# The shipped example builds with its CMakeLists.txt through
# find_package(Corvane) from the staging root and gives the same screen.
source "$(dirname "$0")/install_support.sh"

root=$scratch/root
install_tree "$root" /usr/local
cp -r "$root/usr/local/share/doc/corvane-dev/examples" "$scratch/example"
{
    cmake -S "$scratch/example" -B "$scratch/example/build" -DCMAKE_PREFIX_PATH="$root/usr/local" \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $CORVANE_CONSUMER_FLAGS" &&
        cmake --build "$scratch/example/build"
} >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log" >&2; fail "find_package(Corvane) build"; }
grep -q "Corvane_DIR:PATH=$root/usr/local/" "$scratch/example/build/CMakeCache.txt" ||
    fail "find_package found a Corvane outside the staging root"

mkdir "$scratch/run"
cd "$scratch/run"
make_demo_user_file "$CORVANE_BUILD_DIR/bin/userfile" bbsusr.dat
expect_status 0 env DOS_SCREEN_FILE="$scratch/run/screen.txt" "$scratch/example/build/classcount" </dev/null
diff -u <(classcount_demo_screen) <(screen_text screen.txt) || fail "classcount's screen (- expected, + shown)"
echo "install.example_cmake: classcount built through find_package and ran"
