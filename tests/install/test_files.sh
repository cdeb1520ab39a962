# make install DESTDIR=... puts exactly the expected files in place: the list
# under the prefix matches installed_files.txt, the programs are executable
# and nothing else is, and nothing lands outside the prefix.
source "$(dirname "$0")/install_support.sh"

root=$scratch/root
install_tree "$root" /usr/local

diff -u <(expected_files usr/local "$CORVANE_LIBDIR") <(files_under "$root") ||
    fail "installed files differ from tests/install/installed_files.txt (- expected, + installed)"

for program in plova userfile msgc; do
    [ -x "$root/usr/local/bin/$program" ] || fail "bin/$program is not executable"
done
executables=$(cd "$root" && find . -type f -perm /111 | sed 's|^\./||' | LC_ALL=C sort)
[ "$executables" = "$(printf 'usr/local/bin/%s\n' msgc plova userfile)" ] ||
    fail "executable files other than the programs: $executables"

# The manual pages, the README and the changelogs are gzip archives of
# their sources; each package's copyright file is packaging/copyright.
share=$root/usr/local/share
while read -r archive source; do
    cmp -s <(gzip -dc "$share/$archive") "$CORVANE_SOURCE_DIR/$source" || fail "$archive is not $source"
done <<'ARCHIVES'
man/man1/plova.1.gz man/plova.1
man/man1/userfile.1.gz man/userfile.1
man/man1/msgc.1.gz man/msgc.1
man/man7/corvane-settings.7.gz man/corvane-settings.7
doc/corvane/README.md.gz README.md
doc/corvane/changelog.Debian.gz packaging/changelog
doc/corvane-dev/changelog.Debian.gz packaging/changelog
ARCHIVES
for package in corvane corvane-dev; do
    cmp -s "$share/doc/$package/copyright" "$CORVANE_SOURCE_DIR/packaging/copyright" ||
        fail "doc/$package/copyright is not packaging/copyright"
done
echo "install.files: $(files_under "$root" | wc -l) files as expected"
