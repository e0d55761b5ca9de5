#!/usr/bin/env bash
# Authenticode signing of the ZIP's files with a throwaway self-signed
# certificate made here: the DLL signed through the environment with a
# key that has a password, the programs through the build's settings with
# one that has none, once with a time stamp from a local service; each
# signature verified, the signed DLL driven under Wine, and the ways it
# must refuse to sign.
#   windows_signing.sh STAGE_DIR SIGN_SCRIPT EMULATOR...
set -euo pipefail
stage=$1 sign=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "windows_signing: $*" >&2; exit 1; }
unset TAV_SIGNING_CERTIFICATE TAV_SIGNING_KEY TAV_SIGNING_TIMESTAMP_URL TAV_SIGNING_KEY_PASSWORD

password="throwaway-$RANDOM$RANDOM"
make_certificate() {  # NAME EXTENDED_KEY_USAGE [openssl key options...]
  local name=$1 usage=$2
  shift 2
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=tavrunpack test signing $name" \
    -addext "extendedKeyUsage=$usage" -addext keyUsage=digitalSignature \
    -keyout "$work/$name.key" -out "$work/$name.pem" "$@" 2>/dev/null || fail "openssl cannot make a certificate"
}
make_certificate locked codeSigning -passout "pass:$password"
make_certificate open codeSigning -noenc

mkdir "$work/bin"
cp "$stage/tavrunpack.dll" "$stage"/test/*.exe "$stage"/test/*.dll "$work/bin/"
cd "$work/bin"
cp tavrunpack.dll "$work/unsigned.dll"
verifies() {  # FILE CERTIFICATE
  osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1 && grep -q 'Signature verification: ok' "$work/verify.log"
}
! verifies tavrunpack.dll "$work/open.pem" || fail "an unsigned DLL verifies"

# No certificate: every file stays as it was.
"$sign" --certificate= --key= --timestamp-url= -- tavrunpack.dll >"$work/log" 2>&1 || { cat "$work/log"; fail "refused to leave a file unsigned"; }
cmp -s tavrunpack.dll "$work/unsigned.dll" || fail "a file changed with no certificate given"

# Half a setting, an unreadable key and a wrong password are errors that
# leave the file as it was.
refuses() {  # WHAT COMMAND...
  local what=$1
  shift
  if "$@" >"$work/log" 2>&1; then fail "signed with $what"; fi
  grep -q '^sign-pe: ' "$work/log" || { cat "$work/log"; fail "no reason given for $what"; }
  cmp -s tavrunpack.dll "$work/unsigned.dll" || fail "the file changed after $what"
  [ ! -e tavrunpack.dll.signed ] || fail "a partly signed file is left after $what"
}
refuses "a certificate and no key" "$sign" --certificate="$work/open.pem" -- tavrunpack.dll
refuses "a key and no certificate" env TAV_SIGNING_KEY="$work/open.key" "$sign" tavrunpack.dll
refuses "a missing key" "$sign" --certificate="$work/open.pem" --key="$work/none.key" -- tavrunpack.dll
refuses "a wrong password" env TAV_SIGNING_KEY_PASSWORD=wrong \
  "$sign" --certificate="$work/locked.pem" --key="$work/locked.key" -- tavrunpack.dll </dev/null

# The DLL through the environment, its key's password never shown.
TAV_SIGNING_CERTIFICATE=$work/locked.pem TAV_SIGNING_KEY=$work/locked.key TAV_SIGNING_KEY_PASSWORD=$password \
  "$sign" tavrunpack.dll >"$work/log" 2>&1 </dev/null || { cat "$work/log"; fail "cannot sign through the environment"; }
if grep -q -F "$password" "$work/log"; then fail "the key's password was shown"; fi
verifies tavrunpack.dll "$work/locked.pem" || { cat "$work/verify.log"; fail "the DLL's signature does not verify"; }
! verifies tavrunpack.dll "$work/open.pem" || fail "the DLL verifies against a certificate that did not sign it"

# The programs and the stand-in through the settings, as the build passes them.
programs=(*.exe tavdfltn.dll)
"$sign" --certificate="$work/open.pem" --key="$work/open.key" --timestamp-url= -- "${programs[@]}" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cannot sign through the settings"; }
for file in "${programs[@]}"; do
  verifies "$file" "$work/open.pem" || { cat "$work/verify.log"; fail "$file's signature does not verify"; }
done

# With a time-stamping service: a local one, its own throwaway certificate.
make_certificate tsa critical,timeStamping -noenc
cat >"$work/tsa.cnf" <<TSA
[ tsa ]
default_tsa = throwaway
[ throwaway ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
TSA
echo 01 >"$work/tsa.serial"
python3 "$(dirname "$0")/timestamp_server.py" "$work/tsa.cnf" >"$work/tsa.port" 2>"$work/tsa.log" &
tsa_server=$!
trap 'kill "$tsa_server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/tsa.port" ] && break; sleep 0.1; done
[ -s "$work/tsa.port" ] || { cat "$work/tsa.log"; fail "the time-stamping service did not start"; }
cp "$work/unsigned.dll" stamped.dll
TAV_SIGNING_TIMESTAMP_URL=http://127.0.0.1:$(cat "$work/tsa.port") \
  "$sign" --certificate="$work/open.pem" --key="$work/open.key" -- stamped.dll >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cannot sign with a time stamp"; }
osslsigncode verify -CAfile "$work/open.pem" -TSA-CAfile "$work/tsa.pem" -in stamped.dll >"$work/verify.log" 2>&1 &&
  grep -q 'Timestamp Server Signature verification: ok' "$work/verify.log" ||
  { cat "$work/verify.log"; fail "the time stamp does not verify"; }
rm stamped.dll

# Signed, everything still works: the example host on the signed DLL.
output=$("${emulator[@]}" ./example_host.exe tavrunpack.dll) || { echo "$output"; fail "the signed DLL does not run"; }
grep -q 'as sent' <<<"$output" || { echo "$output"; fail "the signed DLL's lines are wrong"; }
echo "windows_signing: ${#programs[@]} programs and the DLL signed and verified"
