#!/usr/bin/env bash
# The Windows ZIP, checked as an integrator receives it.
#   windows_package.sh BUILD VERSION OBJDUMP VERSION_RESOURCE_EXE EMULATOR...
set -euo pipefail
build=$1 version=$2 objdump=$3 version_resource=$4
shift 4
emulator=("$@")  # wine-run.sh and its prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "windows_package: $*" >&2; exit 1; }

cpack -G ZIP -B "$work/cpack" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
zip=$work/cpack/tavrunpack-$version-win32.zip
[ -f "$zip" ] || fail "no $(basename "$zip")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
root=$work/unpacked/tavrunpack-$version-win32
[ -d "$root" ] || fail "the ZIP has no top folder tavrunpack-$version-win32"

for file in bin/tavrunpack.dll debug/tavrunpack.dll.debug \
            include/host/tav_host.h include/host/tav_messages.h include/host/tav_version.h \
            lib/tavdfltn_imports.def \
            doc/integration.md doc/protocol.md doc/README.md doc/LICENSE doc/examples/host.c \
            test/tavdfltn.dll test/example_host.exe test/README.txt; do
  [ -f "$root/$file" ] || fail "the ZIP lacks $file"
done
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
