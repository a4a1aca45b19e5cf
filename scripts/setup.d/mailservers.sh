#!/usr/bin/env bash
# The local mail servers the mail transport tests talk to: aiosmtpd (SMTP,
# run by the tests with /usr/bin/python3) and Dovecot's IMAP server. The tests
# start their own instances from private configurations; the system services
# these packages bring are neither started nor enabled.
# Idempotent: nothing happens when both are present.
# setup: tests only
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(python3-aiosmtpd dovecot-imapd)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# No service may start while the packages install: a temporary policy that
# refuses every start, unless the machine already has a policy of its own.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=1
fi
cleanup() { if [ "$own_policy" = 1 ]; then rm -f "$policy"; fi; }
trap cleanup EXIT

echo "setup: installing ${missing[*]}" >&2
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# Keep the system's Dovecot from starting at the next boot.
if command -v systemctl >/dev/null 2>&1; then
  systemctl disable dovecot.service dovecot.socket >/dev/null 2>&1 || true
  systemctl stop dovecot.service dovecot.socket >/dev/null 2>&1 || true
fi
if command -v update-rc.d >/dev/null 2>&1 && [ -e /etc/init.d/dovecot ]; then
  update-rc.d dovecot disable >/dev/null 2>&1 || true
fi
