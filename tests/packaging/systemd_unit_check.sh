#!/usr/bin/env bash
# Lets systemd read the shipped unit with ExecStart pointing at the built
# program: a misspelt key or section fails here, not on a hotel's server.
# Usage: systemd_unit_check.sh UNIT PROGRAM
set -euo pipefail
unit="$1" program="$2"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=$program|" "$unit" >"$folder/veltrin.service"
grep -q "^ExecStart=$program --service$" "$folder/veltrin.service"
if ! report="$(systemd-analyze verify "$folder/veltrin.service" 2>&1)" || [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
