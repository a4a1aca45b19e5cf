#!/usr/bin/env bash
# Runs both contract validators over OpenAPI documents:
#   - @apidevtools/swagger-parser: the official OpenAPI 3.0 schema, every
#     reference resolved;
#   - @redocly/cli lint with redocly.yaml: the default rule set, structural
#     rules as errors.
# usage: check.sh FILE...   (exit 0 only when every file passes both)
# The validators are installed by scripts/setup.d/contractcheck.sh; a missing
# one is a failure, never a skip.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  echo "usage: check.sh FILE..." >&2
  exit 2
fi
if ! command -v node >/dev/null 2>&1; then
  echo "contractcheck: node is not installed (run scripts/setup.sh)" >&2
  exit 3
fi
for tool in "$here/node_modules/@apidevtools/swagger-parser/package.json" "$here/node_modules/.bin/redocly"; do
  if [ ! -e "$tool" ]; then
    echo "contractcheck: $tool is missing (run scripts/setup.sh)" >&2
    exit 3
  fi
done
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_COLOR=1
rc=0
node "$here/validate.mjs" "$@" || rc=1
for f in "$@"; do
  out=$("$here/node_modules/.bin/redocly" lint --config "$here/redocly.yaml" --format stylish "$f" 2>&1)
  code=$?
  if [ $code -ne 0 ]; then
    rc=1
    printf '%s\n' "$out" | grep -v '[║╔╚]' >&2
  else
    echo "$f: lint passed"
  fi
done
exit $rc
