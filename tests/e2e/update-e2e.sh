#!/usr/bin/env bash
# The update flow as a user meets it (run under an X server of its own): the installed
# program (the test host beside the installed files) against a loopback HTTPS
# feed, with a certificate and an Ed25519 signing key made here and thrown
# away. The feed names a required update: the gate shows; its package on the
# server is damaged and is refused by its signature; the right package (the
# built installer package) goes up, the retry downloads, verifies and installs
# it, and the program restarts; the restarted program shows the next, optional
# update in its corner card and the updates sheet. A screenshot of each step
# goes to SHOTS.
#
#   update-e2e.sh BIN-FOLDER SHOTS
set -euo pipefail
bin=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e-lib.sh
. "$here/e2e-lib.sh"
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-update-e2e-XXXXXX")
home=$work/home
install=$home/.local/share/Corvanite
marks=$home/.local/share/com.corvanite.desktop/e2e
www=$work/www
mkdir -p "$home" "$marks" "$www/pkg" "$www/updates" "$work/tmp"
app_pid=
server_pid=
cleanup() {
  local status=$?
  for pid in "$app_pid" "${sampler_pid:-}" "$server_pid"; do [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
home_env=(HOME="$home" TMPDIR="$work/tmp" XDG_DATA_HOME= LANG=C.UTF-8 LANGUAGE= LC_ALL=)

echo "== a loopback HTTPS server and a signing key, made now"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/tls-key.pem" \
  -out "$work/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
python3 "$here/../desktop/https-test-server.py" "$www" "$work/cert.pem" "$work/tls-key.pem" >"$work/ports" &
server_pid=$!
# Its first line is its port; a loaded machine may take a while to start Python.
for _ in $(seq 1 6000); do
  { [ -s "$work/ports" ] || ! kill -0 "$server_pid" 2>/dev/null; } && break
  sleep 0.05
done
port=$(head -n 1 "$work/ports")
[ -n "$port" ] || fail "the HTTPS server did not start"
openssl genpkey -algorithm ed25519 -out "$work/sign-key.pem"
head -c 8 /dev/urandom >"$work/key-id"
b64() { base64 -w0; }
# The public key as the configuration carries it: base64 of a two-line minisign key file.
pubkey=$({
  printf 'untrusted comment: minisign public key\n'
  { printf 'Ed'; cat "$work/key-id"; openssl pkey -in "$work/sign-key.pem" -pubout -outform DER | tail -c 32; } | b64
  printf '\n'
} | b64)
ed25519() { openssl pkeyutl -sign -inkey "$work/sign-key.pem" -rawin -in "$1" -out "$2"; }
# A minisign signature (BLAKE2b-512 of the file, then Ed25519), base64 again as the feed carries it.
sign() { # FILE
  local comment="timestamp:$(date +%s)	file:corvanite-installer"
  openssl dgst -blake2b512 -binary "$1" >"$work/digest"
  ed25519 "$work/digest" "$work/sig"
  { cat "$work/sig"; printf '%s' "$comment"; } >"$work/global-in"
  ed25519 "$work/global-in" "$work/global"
  {
    printf 'untrusted comment: signature from minisign secret key\n'
    { printf 'ED'; cat "$work/key-id"; cat "$work/sig"; } | b64
    printf '\ntrusted comment: %s\n' "$comment"
    b64 <"$work/global"
    printf '\n'
  } | b64
}
feed() { # VERSION MIN-VERSION
  jq -n --arg v "$1" --arg min "$2" --arg url "https://127.0.0.1:$port/pkg/corvanite-installer" --arg sig "$signature" \
    '{version: $v, notes: "fixes", pub_date: "2026-12-01T00:00:00Z",
      platforms: {"linux-x86_64": {url: $url, signature: $sig}}} + (if $min == "" then {} else {minVersion: $min} end)' \
    >"$www/updates/latest.json"
}
signature=$(sign "$bin/corvanite-installer")
# On the server first: the package with one byte changed.
cp "$bin/corvanite-installer" "$www/pkg/corvanite-installer"
printf '\x00' | dd of="$www/pkg/corvanite-installer" bs=1 seek=4096 conv=notrunc status=none
feed 0.3.0 0.3.0
echo "   https://127.0.0.1:$port/updates/latest.json: 0.3.0, required"

echo "== installing into a fresh home (corvanite-installer /S)"
env "${home_env[@]}" "$bin/corvanite-installer" /S >"$work/install.out" 2>&1 || fail "installer: $(cat "$work/install.out")"
cp "$bin/corvanite-window-test" "$install/corvanite-window-test"
engine_before=$(stat -c %i "$install/engine")

echo "== the update in the window"
{
  printf 'const E2E = { marks: %s, timeoutMs: 300000 };\n' "$(printf '%s' "$marks" | jq -Rs .)"
  cat "$here/update-steps.js"
} >"$work/script.js"
: >"$work/tree"
env "${home_env[@]}" "$install/corvanite-window-test" --script "$work/script.js" \
  --update-feed "https://127.0.0.1:$port/updates/latest.json" --update-pubkey "$pubkey" \
  --update-ca "$work/cert.pem" >"$work/out" 2>"$work/err" &
app_pid=$!
sample_tree "$app_pid" "$work/tree" &
sampler_pid=$!
wait_window "$app_pid" || fail "the program showed no window: $(cat "$work/err")"
page_request() {
  [ "$1" = fix ] || fail "unknown request from the page: $*"
  cp "$bin/corvanite-installer" "$www/pkg/corvanite-installer"
  feed 0.3.1 ""
  echo "   the right package is up; the feed now offers 0.3.1, not required"
}
serve_page_requests
wait_result "$work/out" "$work/err" found

echo "== what the window showed"
jq -r '
  "   required: \(.first.required.title) | \(.first.required.body) [\(.first.required.button)]",
  "   damaged package: \(.first.refused.line) [\(.first.refused.button)]",
  "   after the restart: card \(.found.card) | pill \(.found.pill)",
  "   updates sheet: \(.found.sheet)"' <<<"$result"

echo "== checks"
jq -e '.first.refused.button != .first.required.button' <<<"$result" >/dev/null || fail "the damaged package was not refused"
jq -e '.found.pill | test("0\\.3\\.1")' <<<"$result" >/dev/null || fail "the restarted program did not find 0.3.1"
[ "$(stat -c %i "$install/engine")" != "$engine_before" ] || fail "the package was not installed"
echo "   installed: the engine was replaced by the package's"
[ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left: $(ls -A "$work/tmp")"
check_processes "$work/tree"
echo "update e2e: all checks passed"
