# The Debian packages of the build: corvane (the programs) and corvane-dev
# (the library). Their control fields name the package, the version with its
# Debian revision and the dependencies (the programs' shared libraries; for
# corvane-dev, the package that gives what corvane.pc requires); between them
# they hold exactly the installed files under /usr, each in its package; the
# programs and the archive are stripped as Debian strips them, and the
# archive holds no LTO bytecode and no test-only object; unpacked into a
# scratch root (dpkg -x), plova and userfile run from there.
source "$(dirname "$0")/install_support.sh"

arch=$(dpkg --print-architecture)
build_packages "$scratch/out"
programs=$scratch/out/corvane_1.0-1_$arch.deb
library=$scratch/out/corvane-dev_1.0-1_$arch.deb
[ "$(cd "$scratch/out" && ls *.deb)" = "$(printf '%s\n' "${library##*/}" "${programs##*/}")" ] ||
    fail "package files: $(cd "$scratch/out" && ls *.deb)"

field() { dpkg-deb --field "$1" "$2"; }
depends_on() { # DEB PACKAGE
    dpkg-deb --field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$2"
}
for deb in "$programs" "$library"; do
    name=$(basename "$deb")
    [ "$(field "$deb" Package)" = "${name%%_*}" ] || fail "$name: Package: $(field "$deb" Package)"
    [ "$(field "$deb" Version)" = 1.0-1 ] || fail "$name: Version: $(field "$deb" Version)"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$name: Architecture: $(field "$deb" Architecture)"
    [ -n "$(field "$deb" Description)" ] && [ -n "$(field "$deb" Maintainer)" ] ||
        fail "$name: Description or Maintainer missing"
    owners=$(dpkg-deb --contents "$deb" | awk '{ print $2 }' | LC_ALL=C sort -u)
    [ "$owners" = root/root ] || fail "$name: files not owned by root: $owners"
done
for dependency in libsqlite3-0 libc6 libstdc++6; do
    depends_on "$programs" "$dependency" || fail "corvane does not depend on $dependency: $(field "$programs" Depends)"
done

# Each expected file in its package: corvane-dev takes the headers, the
# library folder and its own documents and overrides.
in_library_package() {
    grep -E "^usr/(include/|$CORVANE_LIBDIR/|share/doc/corvane-dev/|share/lintian/overrides/corvane-dev$)"
}
dpkg -x "$programs" "$scratch/programs"
dpkg -x "$library" "$scratch/library"
diff -u <(expected_files usr "$CORVANE_LIBDIR" | in_library_package) <(files_under "$scratch/library") ||
    fail "corvane-dev's files differ from tests/install/installed_files.txt (- expected, + packaged)"
diff -u <(LC_ALL=C comm -23 <(expected_files usr "$CORVANE_LIBDIR") \
                             <(expected_files usr "$CORVANE_LIBDIR" | in_library_package)) \
    <(files_under "$scratch/programs") ||
    fail "corvane's files differ from tests/install/installed_files.txt (- expected, + packaged)"

# corvane-dev depends on the package of every module corvane.pc requires.
pc=$scratch/library/usr/$CORVANE_LIBDIR/pkgconfig/corvane.pc
required=$(PKG_CONFIG_PATH=${pc%/*} pkg-config --print-requires corvane | awk '{ print $1 }')
[ -n "$required" ] || fail "corvane.pc requires nothing"
for module in $required; do
    file=$(pkg-config --variable=pcfiledir "$module")/$module.pc
    owner=$(dpkg -S "$(realpath "$file")" 2>/dev/null | awk -F: 'NR == 1 { print $1 }')
    [ -n "$owner" ] || fail "no installed package holds $module.pc"
    depends_on "$library" "$owner" || fail "corvane-dev does not depend on $owner ($module): $(field "$library" Depends)"
done

# Stripped as dh_strip strips: no symbol table, .comment or .note in the
# programs; no debugging information, .comment, .note or LTO bytecode in
# the archive's objects, and no test-only fault injection among them.
for program in plova userfile msgc; do
    sections=$(section_names "$scratch/programs/usr/bin/$program")
    bad=$(grep -xE '\.symtab|\.comment|\.note|\.debug_.*|\.gnu\.lto_.*' <<<"$sections" || true)
    [ -z "$bad" ] || fail "usr/bin/$program keeps sections $(echo $bad)"
done
archive=$scratch/library/usr/$CORVANE_LIBDIR/libcorvane.a
members=$(ar t "$archive")
if grep -qx 'file_faults\.cpp\.o' <<<"$members"; then fail "libcorvane.a holds the test-only file_faults.cpp.o"; fi
bad=$(section_names "$archive" |
      grep -E '^(\.comment|\.note|\.debug_.*|\.gnu\.lto_.*|\.gnu\.debuglto_.*)$' | LC_ALL=C sort -u || true)
[ -z "$bad" ] || fail "libcorvane.a keeps sections $(echo $bad)"
[ "$(nm "$archive" 2>/dev/null | grep -c ' T ')" -gt 0 ] || fail "libcorvane.a holds no code"

root=$scratch/programs
mkdir "$scratch/work"
cd "$scratch/work"
make_demo_user_file "$root/usr/bin/userfile" bbsusr.dat
expect_status 1 env DOS_SCREEN_FILE="$scratch/work/screen.txt" "$root/usr/bin/plova" -? </dev/null
screen_text screen.txt >shown.txt
[ "$(sed -n 1p shown.txt)" = "Corvane Utilities v1.0" ] || fail "plova -? banner"
[ "$(sed -n 3p shown.txt)" = "Distribution List Syntax" ] || fail "plova -? help screen: $(cat shown.txt)"
"$root/usr/bin/userfile" --help </dev/null >help.txt || fail "userfile --help exited with $?"
[ "$(head -n 1 help.txt)" = "usage: userfile COMMAND FILE [...]" ] || fail "userfile --help: $(cat help.txt)"

# The unpacked .pc finds its prefix inside the scratch root, and the example
# builds on the stripped archive and counts the demo file's classes.
includedir=$(PKG_CONFIG_PATH=${pc%/*} pkg-config --variable=includedir corvane)
[ "$(realpath -m "$includedir")" = "$scratch/library/usr/include" ] || fail "unpacked corvane.pc: includedir $includedir"
cp -r "$scratch/library/usr/share/doc/corvane-dev/examples" "$scratch/example"
PKG_CONFIG_PATH=${pc%/*} MAKEFLAGS= make -s -C "$scratch/example" \
    CXXFLAGS="-O1 -Wall -Wextra -Werror $CORVANE_CONSUMER_FLAGS" >"$scratch/make.log" 2>&1 ||
    { cat "$scratch/make.log" >&2; fail "the example does not build on the packaged library"; }
expect_status 0 env DOS_SCREEN_FILE="$scratch/work/classes.txt" "$scratch/example/classcount" </dev/null
diff -u <(classcount_demo_screen) <(screen_text classes.txt) || fail "classcount's screen (- expected, + shown)"
echo "install.package: $(basename "$programs") ($(field "$programs" Depends)), $(basename "$library") ($(field "$library" Depends))"
