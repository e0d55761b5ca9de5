#!/usr/bin/env bash
# The Linux install, checked as a user receives it in any prefix (the
# packages made from it: debian_packages.sh).
#   linux_packages.sh BUILD SOURCE VERSION EXAMPLE_HOST CXX CXXFLAGS
set -euo pipefail
build=$1 source=$2 version=$3 example_host=$4 cxx=$5 cxxflags=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "linux_packages: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && find lib* -path '*/cmake/tavrunpack' | sed 's|/cmake/tavrunpack||')
[ -n "$libdir" ] || fail "the install has no CMake package"
moduledir=$libdir/tavrunpack
for file in "$moduledir/libtavrunpack.so" "$moduledir/libtavdfltn.so" "$libdir/libtavconvert.a" \
            include/tavrunpack/host/tav_host.h include/tavrunpack/host/tav_messages.h \
            include/tavrunpack/host/tav_version.h include/tavrunpack/convert/run_list.h \
            include/tavrunpack/convert/tav_convert.h \
            "$libdir/cmake/tavrunpack/tavrunpackConfig.cmake" "$libdir/pkgconfig/tavrunpack.pc" \
            share/doc/tavrunpack/copyright share/doc/tavrunpack/changelog.gz \
            share/doc/tavrunpack-dev/integration.md share/doc/tavrunpack-dev/examples/host.c; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
# The module and the default library only in the plug-in folder, out of
# the linker's path.
stray=$(cd "$prefix" && find . -name '*.so*' -not -path "./$moduledir/*")
[ -z "$stray" ] || fail "shared objects outside the plug-in folder: $stray"

# Nothing installed may look for libraries in the build or source tree.
while IFS= read -r -d '' file; do
  head -c4 "$file" | grep -q 'ELF' || continue
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
  for path in ${paths//:/ }; do
    case $path in
      '$ORIGIN'*) ;;
      *) fail "$file has the search path $path" ;;
    esac
  done
done < <(find "$prefix" -type f -print0)

# The example host loads the installed module, which binds to the
# installed default library.
"$example_host" "$prefix/$moduledir/libtavrunpack.so" | grep 'as sent' || fail "example host on the installed module"
bindings=$(ldd "$prefix/$moduledir/libtavrunpack.so")
grep -q "libtavdfltn.so => $prefix/$moduledir/libtavdfltn.so" <<<"$bindings" ||
  fail "the installed module does not bind to the installed libtavdfltn.so"

# tavrun, where installed, finds the installed module and the default
# library in the plug-in folder, whatever the build tree holds.
if [ -e "$prefix/bin/tavrun" ]; then
  used=$("$prefix/bin/tavrun" -v --sample "$work/sample.tif") || fail "the installed tavrun does not run"
  grep -q "module    $prefix/bin/../$moduledir/libtavrunpack.so:" <<<"$used" ||
    fail "the installed tavrun did not take the installed module: $(grep module <<<"$used")"
fi

# A consumer project with find_package (a C++ and a C99 program), and the
# same programs with pkg-config.
cmake -S "$source/packaging/checks/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the consumer project does not build"; }
"$work/consumer/consumer" || fail "the consumer built with find_package"
"$work/consumer/consumer_c" || fail "the C consumer built with find_package"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion tavrunpack)" = "$version" ] || fail "pkg-config gives another version"
module=$(pkg-config --variable=module tavrunpack)
# shellcheck disable=SC2046
"$cxx" -std=c++17 $cxxflags $(pkg-config --cflags tavrunpack) \
  -DPACKAGE_VERSION="\"$version\"" -DPACKAGE_MODULE="\"$module\"" \
  "$source/packaging/checks/consumer/consumer.cpp" $(pkg-config --libs tavrunpack) -ldl \
  -o "$work/consumer-pc" || fail "the consumer does not build with pkg-config"
"$work/consumer-pc" || fail "the consumer built with pkg-config"
# The C99 program as a C user builds it, warnings as errors.
# shellcheck disable=SC2046
gcc -std=c99 -pedantic-errors -Wall -Wextra -Werror $cxxflags "$source/packaging/checks/consumer/consumer.c" \
  $(pkg-config --cflags --libs tavrunpack) -o "$work/consumer-c-pc" || fail "the C consumer does not build with pkg-config"
"$work/consumer-c-pc" || fail "the C consumer built with pkg-config"
# The include directory is the prefix's include/: headers are named
# <tavrunpack/...>, and no generic folder name is on the consumer's path.
includes=$(pkg-config --cflags-only-I tavrunpack | sed 's/^-I//; s/ *$//')
[ "$(realpath "$includes")" = "$(realpath "$prefix/include")" ] || fail "pkg-config gives the include directory $includes"
for header in host/tav_host.h convert/run_list.h; do
  # shellcheck disable=SC2046
  if echo "#include <$header>" | gcc -E $(pkg-config --cflags tavrunpack) -x c - >/dev/null 2>&1; then
    fail "<$header> is found without tavrunpack/"
  fi
done

[ "$(pkg-config --variable=moduledir tavrunpack)/libtavrunpack.so" = "$module" ] ||
  fail "pkg-config's module $module is not in its moduledir"
[ "$(cat "$work/consumer/module-paths.txt")" = "$(realpath "$prefix/$moduledir")
$(realpath "$prefix/$moduledir")/libtavrunpack.so" ] ||
  fail "the CMake package names the module as $(tr '\n' ' ' <"$work/consumer/module-paths.txt")"
echo "linux_packages: the install in any prefix"
