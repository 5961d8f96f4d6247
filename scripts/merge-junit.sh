#!/usr/bin/env bash
# Merges the JUnit reports of a campaign's shards into one document:
#   scripts/merge-junit.sh junit-*.xml > junit.xml
# Each shard's report is a whole document (<testsuites>), which CI servers take as a list of
# files too; this gives the one file some tools want. Needs xmllint (libxml2-utils).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 REPORT.xml..." >&2; exit 2; }
echo '<?xml version="1.0" encoding="UTF-8"?>'
echo '<testsuites name="torval-sim test">'
for report in "$@"; do
  status=0
  xmllint --xpath '/testsuites/testsuite' "$report" || status=$?
  # 10: no suite at all, a shard that drew no case.
  [ "$status" -eq 0 ] || [ "$status" -eq 10 ] || exit "$status"
  echo
done
echo '</testsuites>'
