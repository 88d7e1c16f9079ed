#!/usr/bin/env bash
# Lints the HTTP interface's description with a maintained OpenAPI linter,
# then writes it out as one JSON file with every reference resolved, for the
# test that holds it against a real server. The linter is installed from the
# npm registry into TOOLS on the first run; later runs need no network.
# Usage: openapi_lint.sh DESCRIPTION CONFIG TOOLS OUTPUT_JSON
set -euo pipefail
description=$1 config=$2 tools=$3 output=$4
version=1.34.21  # takes Node.js 18 (Debian's) as well as 20
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_UPDATE_NOTIFIER=1

for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAILED: $tool is not installed, so $description cannot be linted; scripts/setup installs it" >&2
    exit 1
  fi
done

installed=$(cd "$tools" 2>/dev/null &&
  node -p "require('./node_modules/@redocly/cli/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$version" ]; then
  echo "Installing @redocly/cli@$version into $tools"
  mkdir -p "$tools"
  npm install --prefix "$tools" --save-exact --no-audit --no-fund --loglevel=error \
    "@redocly/cli@$version"
fi
cli="$tools/node_modules/.bin/redocly"

rm -f "$output"
"$cli" bundle "$description" --dereferenced --ext json --output "$output"
"$cli" lint --config "$config" "$description"
