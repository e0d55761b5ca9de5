#!/usr/bin/env bash
# Signs PE files in place with Authenticode (osslsigncode, SHA-256) when a
# code-signing certificate and its key are given; leaves them unsigned
# otherwise. The build runs it on every DLL and program it packs.
#   sign-pe.sh [--certificate=FILE] [--key=FILE] [--timestamp-url=URL] FILE...
# Options not given, or given empty, fall back to the environment:
#   TAV_SIGNING_CERTIFICATE   the certificate (PEM or DER, the chain may follow it)
#   TAV_SIGNING_KEY           its private key (PEM or DER)
#   TAV_SIGNING_TIMESTAMP_URL an RFC 3161 time-stamping service, optional
#   TAV_SIGNING_KEY_PASSWORD  the key's password, when it has one: read from
#                             the environment only, and given to osslsigncode
#                             on its standard input, never on a command line
set -euo pipefail
fail() { echo "sign-pe: $*" >&2; exit 1; }
certificate='' key='' timestamp_url=''
while [ $# -gt 0 ]; do
  case $1 in
    --certificate=*) certificate=${1#*=} ;;
    --key=*) key=${1#*=} ;;
    --timestamp-url=*) timestamp_url=${1#*=} ;;
    --) shift; break ;;
    -*) fail "unknown option $1" ;;
    *) break ;;
  esac
  shift
done
certificate=${certificate:-${TAV_SIGNING_CERTIFICATE:-}}
key=${key:-${TAV_SIGNING_KEY:-}}
timestamp_url=${timestamp_url:-${TAV_SIGNING_TIMESTAMP_URL:-}}

if [ -z "$certificate" ] && [ -z "$key" ]; then exit 0; fi
[ -n "$certificate" ] || fail "a signing key but no certificate is given (TAV_SIGNING_CERTIFICATE)"
[ -n "$key" ] || fail "a signing certificate but no key is given (TAV_SIGNING_KEY)"
[ -r "$certificate" ] || fail "cannot read the signing certificate $certificate"
[ -r "$key" ] || fail "cannot read the signing key $key"
command -v osslsigncode >/dev/null || fail "osslsigncode is needed to sign (Debian package osslsigncode)"

options=(-certs "$certificate" -key "$key" -h sha256 -n tavrunpack)
[ -z "$timestamp_url" ] || options+=(-ts "$timestamp_url")
for file in "$@"; do
  signed=$file.signed
  rm -f "$signed"
  if [ -n "${TAV_SIGNING_KEY_PASSWORD+set}" ]; then
    printf '%s' "$TAV_SIGNING_KEY_PASSWORD" |
      osslsigncode sign "${options[@]}" -readpass - -in "$file" -out "$signed" >"$signed.log" 2>&1 || true
  else
    osslsigncode sign "${options[@]}" -in "$file" -out "$signed" </dev/null >"$signed.log" 2>&1 || true
  fi
  if [ ! -s "$signed" ] || ! grep -q '^Succeeded' "$signed.log"; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    fail "cannot sign $file"
  fi
  rm -f "$signed.log"
  mv "$signed" "$file"
  echo "sign-pe: signed $(basename "$file")"
done
