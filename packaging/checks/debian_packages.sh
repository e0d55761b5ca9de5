#!/usr/bin/env bash
# The Debian packages as a Debian user gets them, from a configured and built
# native build tree:
#   debian_packages.sh BUILD
# cpack makes the .debs, the -dbgsym .ddebs and the .tar.gz; lintian judges
# every package (an error or warning fails unless packaging/deb/
# lintian-accepted.txt excuses it); their contents, relations, changelogs and
# debug files are checked, and the .tar.gz against them. Then the packages
# are installed into a scratch root with dpkg --root, which needs no root,
# and, when run as root, into the system itself with dpkg -i (skipped when
# TAV_DEB_SYSTEM_INSTALL=0, or when a package of the same name is installed
# already, which is not ours to replace); there the installed tavrun converts
# its sample page, gdb finds the debug information, a find_package consumer
# and a pkg-config consumer are built and run, and purging the packages must
# leave nothing of them behind.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "debian_packages: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
cxx=$(cache CMAKE_CXX_COMPILER)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
moduledir=usr/lib/$triplet/tavrunpack
[ -n "$version" ] && [ -n "$cxx" ] || fail "$build is not a configured build tree"
work=$(mktemp -d)
system_installed=()
cleanup() {
  # A failed run takes back what it installed into the system.
  if [ ${#system_installed[@]} -gt 0 ]; then
    dpkg --purge "${system_installed[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # the cleanup runs on these too
log=$work/log
# grep for a pipe's output, reading all of it: grep -q would stop at the
# first match and end the pipe's writer with SIGPIPE, which pipefail counts
# as the pipe failing.
holds() { grep "$@" >/dev/null; }
run() {  # runs a command with its output kept, shown if it fails
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

# The packages.
run cpack -G "TGZ;DEB" -B "$work/cpack" --config "$build/CPackConfig.cmake"
packages=(tavrunpack tavrunpack-dev tavrun)
debug_packages=(tavrunpack-dbgsym tavrun-dbgsym)
declare -A file_of
for package in "${packages[@]}"; do file_of[$package]=$work/cpack/${package}_${version}_$arch.deb; done
for package in "${debug_packages[@]}"; do file_of[$package]=$work/cpack/${package}_${version}_$arch.ddeb; done
for package in "${!file_of[@]}"; do
  [ -f "${file_of[$package]}" ] || fail "cpack made no $(basename "${file_of[$package]}"): $(ls "$work/cpack")"
done
made=$(find "$work/cpack" -maxdepth 1 -name '*.*deb' | wc -l)
[ "$made" -eq ${#file_of[@]} ] || fail "cpack made $made packages, not ${#file_of[@]}: $(ls "$work/cpack")"
tgz=$work/cpack/tavrunpack-$version-Linux.tar.gz
[ -f "$tgz" ] || fail "cpack made no $(basename "$tgz")"

# Lintian's errors and warnings, each one excused by the accepted list or a
# failure; an accepted entry that lintian no longer reports fails too.
accepted=$source/packaging/deb/lintian-accepted.txt
status=0
lintian --no-cfg --allow-root --fail-on none "${file_of[@]}" >"$work/lintian" 2>"$work/lintian.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/lintian.err" >&2; fail "lintian could not check the packages (status $status)"; }
unexcused=() used=()
while read -r level package tag context; do
  case $level in E:|W:) ;; *) continue ;; esac
  package=${package%:}
  entry=$(sed 's/#.*//' "$accepted" | awk -v p="$package" -v t="$tag" '$1 == p && $2 == t' | head -1)
  if [ -n "$entry" ]; then used+=("$package $tag"); else unexcused+=("$level $package: $tag $context"); fi
done <"$work/lintian"
if [ ${#unexcused[@]} -gt 0 ]; then
  printf '  %s\n' "${unexcused[@]}" >&2
  fail "lintian reports the above; mend them, or list each with its reason in $accepted"
fi
while read -r package tag reason; do
  [ -n "$package" ] || continue
  [ -n "$reason" ] || fail "$accepted: '$package $tag' gives no reason"
  printf '%s\n' "${used[@]}" | holds -xF "$package $tag" ||
    fail "$accepted: lintian no longer reports $tag on $package; remove the entry"
done < <(sed 's/#.*//' "$accepted")

# What each package holds: the control fields, the files, no maintainer
# scripts (nothing is in the linker's path, so there is no ldconfig to run).
files_of() { dpkg-deb --fsys-tarfile "${file_of[$1]}" | tar -t | sed -n 's|^\./||; /[^/]$/p' | sort; }
field() { dpkg-deb --field "${file_of[$1]}" "$2"; }
for package in "${!file_of[@]}"; do
  [ "$(field "$package" Version)" = "$version" ] || fail "$package's version is not $version"
  [ "$(field "$package" Source)" = tavrunpack ] || fail "$package does not name its source tavrunpack"
  field "$package" Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || fail "$package's Maintainer has no address"
  scripts=$(dpkg-deb --ctrl-tarfile "${file_of[$package]}" | tar -t | sed 's|^\./||' | grep -Ev '^(control|md5sums|)$' || true)
  [ -z "$scripts" ] || fail "$package has control files beyond control and md5sums: $scripts"
done
for package in "${packages[@]}"; do
  description=$(field "$package" Description)
  [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$package has no extended description"
  for file in copyright changelog.gz; do
    files_of "$package" | holds -x "usr/share/doc/$package/$file" || fail "$package lacks /usr/share/doc/$package/$file"
  done
done
for package in tavrunpack-dev tavrun; do
  field "$package" Depends | holds -F "tavrunpack (= $version)" || fail "$package does not depend on tavrunpack (= $version)"
done
field tavrun Depends | holds 'libtiff' || fail "tavrun's dependencies lack libtiff: $(field tavrun Depends)"

# grep that may select nothing.
pick() { grep "$@" || true; }
expect_files() {  # package, a pattern of further files it may hold, then the files it must hold beside its documents
  local package=$1 also=$2
  shift 2
  local held expected missing extra
  held=$(files_of "$package" | pick -v "^usr/share/doc/$package/")
  expected=$(printf '%s\n' "$@" | sort)
  missing=$(comm -23 <(echo "$expected") <(echo "$held"))
  [ -z "$missing" ] || fail "$package lacks $(echo $missing)"
  extra=$(comm -13 <(echo "$expected") <(echo "$held") | pick -Ev "$also")
  [ -z "$extra" ] || fail "$package holds, beyond what it should, $(echo $extra)"
}
no_more='^$'
expect_files tavrunpack "$no_more" "$moduledir/libtavrunpack.so" "$moduledir/libtavdfltn.so"
expect_files tavrunpack-dev '^usr/include/tavrunpack/.+\.h$' \
  usr/include/tavrunpack/host/tav_host.h usr/include/tavrunpack/host/tav_messages.h \
  usr/include/tavrunpack/host/tav_version.h usr/include/tavrunpack/convert/run_list.h \
  usr/include/tavrunpack/convert/tav_convert.h \
  "usr/lib/$triplet/libtavconvert.a" "usr/lib/$triplet/pkgconfig/tavrunpack.pc" \
  "usr/lib/$triplet/cmake/tavrunpack/tavrunpackConfig.cmake" \
  "usr/lib/$triplet/cmake/tavrunpack/tavrunpackConfigVersion.cmake" \
  "usr/lib/$triplet/cmake/tavrunpack/tavrunpackTargets.cmake" \
  "usr/lib/$triplet/cmake/tavrunpack/tavrunpackTargets-release.cmake"
expect_files tavrun "$no_more" usr/bin/tavrun usr/share/man/man1/tavrun.1.gz
files_of tavrunpack-dev | holds -x usr/share/doc/tavrunpack-dev/examples/host.c || fail "tavrunpack-dev lacks the example host"
gzip -t <(dpkg-deb --fsys-tarfile "${file_of[tavrun]}" | tar -xO ./usr/share/man/man1/tavrun.1.gz) ||
  fail "tavrun's manual page is not gzip"

# The changelog is a Debian changelog of this version.
dpkg-deb --fsys-tarfile "${file_of[tavrunpack]}" | tar -xO ./usr/share/doc/tavrunpack/changelog.gz | gunzip >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] || fail "changelog.gz's newest entry is not $version"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = tavrunpack ] || fail "changelog.gz is not tavrunpack's"

# Binaries stripped, and each one's debug information, found by its build
# ID, in the -dbgsym package beside it.
for package in tavrunpack tavrun; do
  mkdir -p "$work/unpacked/$package" "$work/unpacked/$package-dbgsym"
  dpkg-deb -x "${file_of[$package]}" "$work/unpacked/$package"
  dpkg-deb -x "${file_of[$package-dbgsym]}" "$work/unpacked/$package-dbgsym"
  field "$package-dbgsym" Depends | holds -xF "$package (= $version)" || fail "$package-dbgsym does not depend on $package (= $version)"
  [ "$(readlink "$work/unpacked/$package-dbgsym/usr/share/doc/$package-dbgsym")" = "$package" ] ||
    fail "$package-dbgsym's documents are not those of $package"
  binaries=0
  while IFS= read -r -d '' binary; do
    [ "$(od -An -tx1 -N4 "$binary" | tr -d ' ')" = 7f454c46 ] || continue
    binaries=$((binaries + 1))
    name=${binary#"$work/unpacked/$package/"}
    sections=$(readelf -S "$binary") || fail "readelf cannot read $package's $name"
    ! holds '\.debug_info' <<<"$sections" || fail "$package's $name is not stripped"
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    [ -n "$id" ] || fail "$package's $name has no build ID"
    debug=$work/unpacked/$package-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ -f "$debug" ] || fail "$package-dbgsym lacks the debug file of $name (build ID $id)"
    # (readelf warns that a debug file's program interpreter is not in it)
    sections=$(readelf -S "$debug" 2>/dev/null) || fail "readelf cannot read $package-dbgsym's debug file of $name"
    holds '\.debug_info' <<<"$sections" || fail "$package-dbgsym's debug file of $name holds no debug information"
  done < <(find "$work/unpacked/$package" -type f -print0)
  [ "$binaries" -gt 0 ] || fail "$package holds no binaries"
done
dpkg-deb -x "${file_of[tavrunpack-dev]}" "$work/unpacked/tavrunpack-dev"
archive=$work/unpacked/tavrunpack-dev/usr/lib/$triplet/libtavconvert.a
sections=$(readelf -S "$archive") || fail "readelf cannot read libtavconvert.a"
! holds '\.debug_info' <<<"$sections" || fail "tavrunpack-dev's libtavconvert.a is not stripped of its debug information"
holds -F ' T ConvertRunList(' <(nm -C "$archive") || fail "tavrunpack-dev's libtavconvert.a lost its symbols"

# The .tar.gz holds what the packages hold, in their layout (below /usr).
tgz_files=$(tar -tzf "$tgz" | sed -n 's|^[^/]*/||; /[^/]$/p' | sort)
deb_files=$(for package in "${packages[@]}"; do files_of "$package"; done | sed 's|^usr/||' | sort)
[ "$tgz_files" = "$deb_files" ] ||
  fail "the .tar.gz and the packages differ:$(diff <(echo "$deb_files") <(echo "$tgz_files") | sed -n 's/^[<>]/\n  &/p' | tr -d '\n')"

# The installed files at work, from the packages' own paths: ROOT is where
# the packages went (/ or the scratch root), DPKG the command that manages it.
check_installed() {
  local root=$1 name=$2
  local usr=$root/usr
  local used
  used=$("$usr/bin/tavrun" -v --sample "$work/$name-sample.tif" 2>&1) || { echo "$used" >&2; fail "$name: tavrun --sample failed"; }
  grep -qF "module    $usr/bin/../lib/$triplet/tavrunpack/libtavrunpack.so: TavMain found" <<<"$used" ||
    fail "$name: tavrun did not load the module from the plug-in folder: $(grep module <<<"$used")"
  grep -q "wrote     $work/$name-sample.tif: TIFF" <<<"$used" || fail "$name: tavrun wrote no sample"
  # tavrun needs no default library of its own; the module it loads binds
  # to the installed one.
  ! ldd "$usr/bin/tavrun" | holds libtavdfltn || fail "$name: tavrun needs libtavdfltn.so itself"
  local bound
  bound=$(ldd "$usr/lib/$triplet/tavrunpack/libtavrunpack.so" | sed -n 's/^[[:space:]]*libtavdfltn\.so => \(.*\) (0x.*/\1/p')
  [ -n "$bound" ] && [ "$(realpath "$bound")" = "$(realpath "$usr/lib/$triplet/tavrunpack/libtavdfltn.so")" ] ||
    fail "$name: the module binds to ${bound:-no} libtavdfltn.so, not the installed one"

  # gdb finds the stripped binaries' debug information by build ID.
  local binary lines
  for binary in "$usr/lib/$triplet/tavrunpack/libtavrunpack.so:TavMain" "$usr/bin/tavrun:main"; do
    lines=$(gdb -nx -batch -iex "set debug-file-directory $usr/lib/debug" -ex "info line ${binary##*:}" "${binary%:*}" 2>&1)
    holds -E '^Line [0-9]+ of "' <<<"$lines" || fail "$name: gdb finds no lines of ${binary##*:} in ${binary%:*}: $lines"
  done

  # find_package: from the prefix path in the scratch root, from the
  # system's own search path in /.
  local prefix_path=()
  [ "$root" = "" ] || prefix_path=(-DCMAKE_PREFIX_PATH="$usr")
  run cmake -S "$source/packaging/checks/consumer" -B "$work/$name-consumer" "${prefix_path[@]}" \
    -DCMAKE_CXX_COMPILER="$cxx"
  run cmake --build "$work/$name-consumer"
  run "$work/$name-consumer/consumer"
  run "$work/$name-consumer/consumer_c"
  [ "$(cat "$work/$name-consumer/module-paths.txt")" = "$usr/lib/$triplet/tavrunpack
$usr/lib/$triplet/tavrunpack/libtavrunpack.so" ] ||
    fail "$name: the CMake package names the module as $(tr '\n' ' ' <"$work/$name-consumer/module-paths.txt")"

  # pkg-config, likewise.
  local pc_path=
  [ "$root" = "" ] || pc_path=$usr/lib/$triplet/pkgconfig
  local pc=(env PKG_CONFIG_PATH="$pc_path" pkg-config)
  [ "$("${pc[@]}" --modversion tavrunpack)" = "$version" ] || fail "$name: pkg-config gives another version"
  local module module_dir
  module_dir=$("${pc[@]}" --variable=moduledir tavrunpack)
  module=$("${pc[@]}" --variable=module tavrunpack)
  [ "$(realpath "$module_dir")" = "$(realpath "$usr/lib/$triplet/tavrunpack")" ] || fail "$name: pkg-config's moduledir is $module_dir"
  [ "$module" = "$module_dir/libtavrunpack.so" ] || fail "$name: pkg-config's module is $module"
  # shellcheck disable=SC2046
  run "$cxx" -std=c++17 $("${pc[@]}" --cflags tavrunpack) \
    -DPACKAGE_VERSION="\"$version\"" -DPACKAGE_MODULE="\"$module\"" \
    "$source/packaging/checks/consumer/consumer.cpp" $("${pc[@]}" --libs tavrunpack) -ldl -o "$work/$name-consumer-pc"
  run "$work/$name-consumer-pc"
  # The C interface from C99, as a C user builds it.
  # shellcheck disable=SC2046
  run gcc -std=c99 -pedantic-errors -Wall -Wextra -Werror "$source/packaging/checks/consumer/consumer.c" \
    $("${pc[@]}" --cflags --libs tavrunpack) -o "$work/$name-consumer-c-pc"
  run "$work/$name-consumer-c-pc"
}
all_packages=("${packages[@]}" "${debug_packages[@]}")
package_files=()
for package in "${all_packages[@]}"; do package_files+=("${file_of[$package]}"); done

# Into a scratch root: its own dpkg database, no root needed. The system's
# packages are not in that database, so dependencies are not enforced here
# (the relations between ours are checked above; dpkg -i enforces them all).
scratch=$work/root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: >"$scratch/var/lib/dpkg/status"
sdpkg=(dpkg --root="$scratch" --log=/dev/null --force-not-root)
run "${sdpkg[@]}" --force-depends -i "${package_files[@]}"
check_installed "$scratch" scratch
run "${sdpkg[@]}" --purge "${all_packages[@]}"
left=$(cd "$scratch" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
[ -z "$left" ] || fail "purging the packages from the scratch root left $left"
echo "debian_packages: installed into a scratch root, worked there and purged without a trace"

# Into the system, as CI's root does; one check at a time on a machine.
if [ "$(id -u)" -ne 0 ] || [ "${TAV_DEB_SYSTEM_INSTALL:-1}" = 0 ]; then
  echo "debian_packages: not installed into the system (needs root; TAV_DEB_SYSTEM_INSTALL=0 skips it)"
else
  lock_dir=/run/lock
  [ -d "$lock_dir" ] || lock_dir=/tmp
  exec 9>"$lock_dir/tavrunpack-debian-packages.lock"
  flock -w 600 9 || fail "another check has held the system install for 10 minutes"
  status_of() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }
  present=()
  for package in "${all_packages[@]}"; do
    case $(status_of "$package") in not-installed|'') ;; *) present+=("$package") ;; esac
  done
  if [ ${#present[@]} -gt 0 ]; then
    echo "debian_packages: not installed into the system: ${present[*]} installed already, not ours to replace"
  else
    # dpkg refuses at once while apt or another dpkg holds its lock: wait.
    system_dpkg() {
      local tries=0
      until dpkg "$@" >"$log" 2>&1; do
        grep -Eq 'frontend lock|database is locked' "$log" && [ $((tries += 1)) -lt 150 ] || { cat "$log" >&2; fail "failed: dpkg $*"; }
        sleep 2
      done
    }
    # Every path the packages hold that is not on the system yet.
    new_paths=$(for file in "${package_files[@]}"; do dpkg-deb --fsys-tarfile "$file" | tar -t; done |
      sed 's|^\.||; s|/$||' | sort -u | while IFS= read -r path; do
        [ -z "$path" ] || [ -e "$path" ] || [ -L "$path" ] || echo "$path"
      done)
    system_installed=("${all_packages[@]}")
    system_dpkg -i "${package_files[@]}"
    check_installed "" system
    system_dpkg --purge "${all_packages[@]}"
    system_installed=()
    for package in "${all_packages[@]}"; do
      case $(status_of "$package") in not-installed|'') ;; *) fail "$package is still $(status_of "$package")" ;; esac
    done
    while IFS= read -r path; do
      [ -z "$path" ] || { [ ! -e "$path" ] && [ ! -L "$path" ]; } || fail "purging the packages left $path"
    done <<<"$new_paths"
    echo "debian_packages: installed with dpkg -i, worked from /usr and purged without a trace"
  fi
fi
echo "debian_packages: ${#file_of[@]} packages lintian-clean, and $(basename "$tgz") in their layout"
