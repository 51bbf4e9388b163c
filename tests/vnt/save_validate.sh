#!/usr/bin/env bash
# The schemas that the savers wrote accept the files they wrote, and refuse a file
# that breaks them (so the check itself can fail). The tree is the one save_samples
# laid out: <dir>/CURRENT_CONFIG/{SCHEMA,cfgt_1}.
set -euo pipefail
root=$1/CURRENT_CONFIG
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() { xmllint --noout --schema "$root/SCHEMA/$1" "$2"; }
check cfgt.xsd "$root/cfgt_1/config.xml"
check cfgt_ai.xsd "$root/cfgt_1/ai.xml"
check cfgt_do.xsd "$root/cfgt_1/do.xml"
# Broken copies: an element the schema does not know, and a flag word it refuses.
sed 's|<Tag>|<Bogus>1</Bogus><Tag>|' "$root/cfgt_1/ai.xml" >"$work/unknown.xml"
sed 's|<Enable>On</Enable>|<Enable>Maybe</Enable>|' "$root/cfgt_1/do.xml" >"$work/flag.xml"
sed 's|<AutoEnable>On</AutoEnable>|<AutoEnable>1</AutoEnable>|' "$root/cfgt_1/config.xml" >"$work/config.xml"
for broken in "cfgt_ai.xsd unknown.xml" "cfgt_do.xsd flag.xml" "cfgt.xsd config.xml"; do
  set -- $broken
  if check "$1" "$work/$2" 2>/dev/null; then
    echo "the schema $1 accepted the broken $2" >&2
    exit 1
  fi
done
echo "the saved files validate against the saved schemas"
