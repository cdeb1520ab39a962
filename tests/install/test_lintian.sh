# lintian, as a Debian developer runs it (-EvIL +pedantic), on the two
# packages of the build: no error and no warning. Of the informational and
# pedantic tags only the hardening ones may show, and only when the build
# was configured without Debian's build flags (`make package` gives them;
# the developers' build does not): any other tag fails until it is fixed or
# given a reason in packaging/lintian/. Skipped (77) without lintian, which
# `make package` installs.
source "$(dirname "$0")/install_support.sh"

command -v lintian >/dev/null || { echo "install.lintian: lintian is not installed (make package installs it)"; exit 77; }

build_packages "$scratch/out"
lintian -EvIL +pedantic "$scratch"/out/*.deb >"$scratch/lintian.txt" 2>"$scratch/lintian.err" ||
    [ -s "$scratch/lintian.txt" ] || { cat "$scratch/lintian.err" >&2; fail "lintian did not run"; }
tags=$(grep -E '^[EWIPX]: ' "$scratch/lintian.txt" || true)

# The build's own flags, as CMake keeps them.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$CORVANE_BUILD_DIR/CMakeCache.txt"; }
allowed=()
grep -q -- '-D_FORTIFY_SOURCE=' <<<"$(cache_value CMAKE_CXX_FLAGS)" || allowed+=(hardening-no-fortify-functions)
grep -qE -- '-z,?now' <<<"$(cache_value CMAKE_EXE_LINKER_FLAGS)" || allowed+=(hardening-no-bindnow)

unexpected=$(grep -E '^[EW]: ' <<<"$tags" || true)
while read -r level tag; do
    [ -n "$tag" ] || continue
    case " ${allowed[*]} " in *" $tag "*) ;; *) unexpected+=$'\n'"$level $tag" ;; esac
done < <(grep -E '^[IPX]: ' <<<"$tags" | awk '{ print $1, $3 }' | sort -u)
[ -z "${unexpected//$'\n'/}" ] || { cat "$scratch/lintian.txt" >&2; fail "lintian: $(echo $unexpected)"; }
echo "install.lintian: $(grep -c . <<<"$tags" || true) tags, none but: ${allowed[*]:-none}"
