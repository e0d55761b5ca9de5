# Reproducible packages: the ZIP, the .tar.gz and the .deb built twice from
# the same sources, in folders of different names and depths, minutes apart,
# under another umask and time zone, and compared byte for byte, with their
# SHA256SUMS; then the first built again with signing settings.
set -euo pipefail
jobs=$(nproc)
top=$PWD
work=$top/build-reproducible
rm -rf "$work"
mkdir -p "$work"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# libtiff's Debian source for tavrun.exe, fetched once and copied into both.
scripts/fetch-tiff-source build-win32/_deps

build_packages() {  # SOURCE BUILD_WIN32 BUILD_NATIVE OUTPUT
  local source=$1 win32=$2 native=$3 output=$4
  mkdir -p "$source" "$win32/_deps" "$output"
  (cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$source")
  cp -a "$top/build-win32/_deps/tiff" "$win32/_deps/"
  # Only what the packages hold (the binaries, the manual page, the Debian
  # changelog); their install needs nothing else.
  local options=(-DCMAKE_BUILD_TYPE=Release -DTAV_BENCHMARKS=OFF -DBUILD_TESTING=OFF
                 -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
  cmake -S "$source" -B "$win32" --toolchain "$source/cmake/toolchain-i686-w64-mingw32.cmake" \
    --no-warn-unused-cli "${options[@]}" >/dev/null
  cmake --build "$win32" -j"$jobs" --target tavrunpack_stripped >/dev/null
  (cd "$win32" && cpack -G ZIP -B "$output" >/dev/null)
  cmake -S "$source" -B "$native" "${options[@]}" >/dev/null
  cmake --build "$native" -j"$jobs" \
    --target tavrunpack tavdfltn tavconvert tavrun tavrun_manual_page tavrunpack_changelog >/dev/null
  (cd "$native" && cpack -G "TGZ;DEB" -B "$output" >"$output/../cpack.log" 2>&1) ||
    { cat "$output/../cpack.log"; echo "cpack failed in $native"; return 1; }
  rm -rf "$output/_CPack_Packages"
}

echo "first build"
(umask 022; TZ=UTC build_packages "$work/a/src" "$work/a/src/build-win32" "$work/a/src/build" "$work/a/packages")
echo "second build"
(umask 077; TZ=Pacific/Kiritimati build_packages "$work/second-copy/tavrunpack-sources" \
   "$work/second-copy/w32" "$work/second-copy/native-build" "$work/second-copy/packages")

first=$work/a/packages second=$work/second-copy/packages
names=$(cd "$first" && ls)
[ "$names" = "$(cd "$second" && ls)" ] || { echo "the builds made different files:"; ls "$first" "$second"; exit 1; }
for kind in '*-win32.zip' '*.tar.gz' '*.deb' SHA256SUMS; do
  compgen -G "$first/$kind" >/dev/null || { echo "no $kind was made"; exit 1; }
done
(cd "$first" && sha256sum --quiet -c SHA256SUMS)
different=0
for name in $names; do
  if ! cmp -s "$first/$name" "$second/$name"; then
    echo "$name differs between the builds"
    different=1
    case $name in
      *.zip) for side in first second; do mkdir -p "$work/unpacked/$side"; (cd "$work/unpacked/$side" && unzip -q "${!side}/$name"); done ;;
      *.tar.gz) for side in first second; do mkdir -p "$work/unpacked/$side"; tar xzf "${!side}/$name" -C "$work/unpacked/$side"; done ;;
      *.deb) for side in first second; do mkdir -p "$work/unpacked/$side"; dpkg-deb -R "${!side}/$name" "$work/unpacked/$side/deb"; done ;;
    esac
  fi
done
if [ $different -ne 0 ]; then
  diff -r --brief "$work/unpacked/first" "$work/unpacked/second" || true
  exit 1
fi
# Every entry carries the commit's time (a ZIP's to the even second above).
expected=$(TZ=UTC0 date -d "@$(( (SOURCE_DATE_EPOCH + 1) / 2 * 2 ))" +%Y%m%d.%H%M%S)
times=$(TZ=UTC0 unzip -Z -T "$first"/*-win32.zip | awk '/^[-dl]/ { print $7 }' | sort -u)
[ "$times" = "$expected" ] || { echo "the ZIP's times are $times, not $expected"; exit 1; }
expected=$(TZ=UTC0 date -d "@$SOURCE_DATE_EPOCH" '+%F %T')
times=$(TZ=UTC0 tar tvzf "$first"/*.tar.gz --full-time | awk '{ print $4 " " $5 }' | sort -u)
[ "$times" = "$expected" ] || { echo "the .tar.gz's times are $times, not $expected"; exit 1; }
echo "reproducible:" $names

# The first build again with signing settings (a throwaway certificate):
# the changed settings sign the files again, and the ZIP holds them signed.
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -noenc -subj "/CN=tavrunpack build signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/signing.key" -out "$work/signing.pem" 2>/dev/null
cmake -S "$work/a/src" -B "$work/a/src/build-win32" \
  -DTAV_SIGNING_CERTIFICATE="$work/signing.pem" -DTAV_SIGNING_KEY="$work/signing.key" >/dev/null
cmake --build "$work/a/src/build-win32" -j"$jobs" --target tavrunpack_stripped >/dev/null
(cd "$work/a/src/build-win32" && cpack -G ZIP -B "$work/signed" >/dev/null)
mkdir "$work/signed/unpacked"
(cd "$work/signed/unpacked" && unzip -q "$work/signed"/*-win32.zip)
for file in "$work"/signed/unpacked/*/bin/*.dll "$work"/signed/unpacked/*/test/*.dll "$work"/signed/unpacked/*/test/*.exe; do
  osslsigncode verify -CAfile "$work/signing.pem" -in "$file" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; echo "$(basename "$file") is not signed in a build with signing settings"; exit 1; }
done
echo "signed: the ZIP of a build with signing settings"
rm -rf "$work"
