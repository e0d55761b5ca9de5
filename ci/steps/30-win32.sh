# The toolkit's own platform: the 32-bit Windows DLLs and the test programs
# cross-compiled with MinGW-w64, the whole test suite run under Wine in a
# fresh prefix, and the integrator's package.
set -euo pipefail
jobs=$(nproc)
werror=${TAV_WERROR:-ON}  # the project's own CI holds its code to no warnings
build=build-win32
# tavrun.exe's libtiff and libspng, cross-built from Debian's source
# (fetched once into the build tree); its tests compare with the native
# build's image_tool.
scripts/fetch-tiff-source "$build/_deps"
scripts/fetch-debian-source "$build/_deps" libspng
if [ ! -x build/tools/tests/tavrun_image_tool ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR="$werror" >/dev/null
  cmake --build build -j"$jobs" --target tavrun_image_tool >/dev/null
fi
cmake -S . -B "$build" --toolchain cmake/toolchain-i686-w64-mingw32.cmake --no-warn-unused-cli \
  -DCMAKE_BUILD_TYPE=Release -DTAV_BENCHMARKS=OFF -DTAV_WERROR="$werror" >/dev/null
cmake --build "$build" -j"$jobs"

# A fresh Wine prefix for every run; ctest's first program makes it.
prefix=$PWD/$build/wine-prefix
if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; fi
rm -rf "$prefix" "$prefix.lock"
echo "Windows suite under $(wine --version)"
ctest --test-dir "$build" -j"$jobs" --timeout 300 --output-on-failure

# The integrator's ZIP, left in the build folder; ctest's windows_package
# made one of its own, unpacked it, checked its contents and DLL, and ran its
# smoke test under Wine.
(cd "$build" && cpack -G ZIP >/dev/null)
ls "$build"/tavrunpack-*-win32.zip
