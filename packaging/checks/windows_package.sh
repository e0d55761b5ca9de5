#!/usr/bin/env bash
# The Windows ZIP, checked as an integrator receives it.
#   windows_package.sh BUILD SOURCE VERSION OBJDUMP VERSION_RESOURCE_EXE EMULATOR...
set -euo pipefail
build=$1 source=$2 version=$3 objdump=$4 version_resource=$5
shift 5
emulator=("$@")  # wine-run.sh and its prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "windows_package: $*" >&2; exit 1; }
# shellcheck source=package_documents.sh
. "$(dirname "$0")/package_documents.sh"

cpack -G ZIP -B "$work/cpack" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
zip=$work/cpack/tavrunpack-$version-win32.zip
[ -f "$zip" ] || fail "no $(basename "$zip")"
(cd "$work/cpack" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the ZIP"
grep -q -F "  $(basename "$zip")" "$work/cpack/SHA256SUMS" || fail "SHA256SUMS does not list the ZIP"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
root=$work/unpacked/tavrunpack-$version-win32
[ -d "$root" ] || fail "the ZIP has no top folder tavrunpack-$version-win32"

for file in bin/tavrunpack.dll debug/tavrunpack.dll.debug \
            include/host/tav_host.h include/host/tav_messages.h include/host/tav_version.h \
            lib/tavdfltn_imports.def \
            README.md doc/integration.md doc/protocol.md doc/LICENSE doc/examples/host.c \
            doc/CHANGELOG.md doc/THIRD-PARTY-NOTICES.md doc/licenses/libtiff.txt doc/licenses/zlib.txt \
            doc/licenses/mingw-w64-runtime.txt doc/licenses/GCC-exception-3.1.txt doc/licenses/GPL-3.0.txt \
            test/tavdfltn.dll test/example_host.exe test/README.txt; do
  [ -f "$root/$file" ] || fail "the ZIP lacks $file"
done
# The package's documents name only what the package holds, and each
# licence the notices name is there.
check_documents "$root" README.md doc/licenses
# The newest released section (changes not yet released come before it).
grep '^## ' "$root/doc/CHANGELOG.md" | grep -v -F '[Unreleased]' | head -n 1 | grep -q -F "[$version]" ||
  fail "CHANGELOG.md's newest released section is not $version"

# The stand-in is for smoke tests: never beside the module.
[ ! -e "$root/bin/tavdfltn.dll" ] || fail "the stand-in tavdfltn.dll is in bin/"
grep -q "#define TAV_VERSION_STRING \"$version\"" "$root/include/host/tav_version.h" ||
  fail "tav_version.h does not say $version"

# Stripped, with the debug information one link away.
sections=$("$objdump" -h "$root/bin/tavrunpack.dll")
if grep -q '\.debug_' <<<"$sections"; then fail "bin/tavrunpack.dll still has debug sections"; fi
grep -q '\.gnu_debuglink' <<<"$sections" || fail "bin/tavrunpack.dll has no .gnu_debuglink"
grep -q '\.rsrc' <<<"$sections" || fail "bin/tavrunpack.dll has no resources"
"$objdump" -h "$root/debug/tavrunpack.dll.debug" | grep -q '\.debug_info' ||
  fail "debug/tavrunpack.dll.debug holds no debug information"
"$objdump" -s -j .gnu_debuglink "$root/bin/tavrunpack.dll" | grep -q 'tavrunpack.dll.d' ||
  fail "the debug link does not name tavrunpack.dll.debug"

# The module's own code by source line, as a debugger finds it: the line
# table row at TavMain's and ConvertRunList's addresses names the file and
# the definition (a line of its signature, which may take two), under the
# fixed source folder the build maps its own to.
debug=$root/debug/tavrunpack.dll.debug
nm=${objdump%objdump}nm
symbols=$("$nm" "$debug")
line_table=$("$objdump" --dwarf=decodedline "$debug")
expect_source_line() {  # SYMBOL FILE DEFINITION
  local address found line
  address=$(awk -v symbol="$1" '$3 == symbol { print "0x" $1 }' <<<"$symbols")
  [ -n "$address" ] || fail "the debug file has no symbol $1"
  found=$(awk -v address="$address" '/:$/ { file = substr($0, 1, length($0) - 1) }
                                     $3 == address { print file ":" $2; exit }' <<<"$line_table")
  line=$(grep -n -m1 -F "$3" "$source/$2" | cut -d: -f1)
  case $found in
    "/usr/src/tavrunpack-$version/$2:$line" | "/usr/src/tavrunpack-$version/$2:$((line + 1))") ;;
    *) fail "$1 at $address is at ${found:-no source line}, not at $2:$line" ;;
  esac
}
expect_source_line _TavMain@16 filter/dispatch.cpp 'int32_t TAV_API TavMain(FilterContext* context'
expect_source_line __Z14ConvertRunListPKvjjPhj convert/run_list.cpp 'size_t ConvertRunList(const void* runList'
# No folder of the build machine's is named in what ships.
for file in bin/tavrunpack.dll debug/tavrunpack.dll.debug test/*.exe test/*.dll; do
  if grep -q -F -e "$source" -e "$build" "$root/$file"; then fail "$file names the build's folders"; fi
done

# The version resource, read by Windows.
cp "$version_resource" "$root/bin/"
(cd "$root/bin" && "${emulator[@]}" ./version_resource.exe 'tavrunpack.dll' "$version") ||
  fail "the version resource is wrong"
rm "$root/bin/version_resource.exe"

# The smoke test of test/README.txt, from the test folder.
cd "$root/test"
output=$("${emulator[@]}" ./example_host.exe '..\bin\tavrunpack.dll') || { echo "$output"; fail "example_host.exe failed"; }
echo "$output"
grep -q 'as sent' <<<"$output" || fail "example_host.exe did not check its lines"
if [ -f tavrun.exe ]; then
  "${emulator[@]}" ./tavrun.exe --module '..\bin\tavrunpack.dll' --sample sample.tif ||
    fail "tavrun.exe --sample failed"
  [ -s sample.tif ] || fail "tavrun.exe wrote no sample.tif"
  # With no --module it finds the module where the ZIP puts it.
  found=$("${emulator[@]}" ./tavrun.exe -v --sample found.tif) || fail "tavrun.exe --sample without --module failed"
  grep -q '\\test\\\.\./bin/tavrunpack\.dll: TavMain found' <<<"$found" ||
    fail "tavrun.exe does not find ..\\bin\\tavrunpack.dll by itself: $found"
fi
echo "windows_package: $(basename "$zip") as shipped"
