#!/usr/bin/env bash
# Checks with xmllint that the schemas the writers produced (schema_samples.exe, run
# before this script) accept configuration and channel files in the form the savers
# write them, and refuse files that no reader would take.
#
#   schema_validate.sh <schema directory> <directory of the hand-written files>
#
# Each case: the expected outcome, the schema, the file, and a filter that makes the
# case's variant of the file ("cat": the file as it is).
set -uo pipefail
schemas=$1
files=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A third channel (a copy of channel 1 with id 3) before the end of the file.
third_channel='/<Channel id="1">/{c=1} c{copy=copy $0 "\n"} /<\/Channel>/{c=0}
               /<\/Channels>/{sub(/id="1"/, "id=\"3\"", copy); printf "%s", copy} {print}'

cases=(
  "valid|schm.xsd|config.xml|cat"
  "invalid|schm.xsd|config.xml|sed s|<Mode>Fast<|<Mode>Medium<|"
  "invalid|schm.xsd|config.xml|sed s|Cryostat A|Cryostat A and B|"
  "invalid|schm.xsd|config.xml|sed s|<SaveRate>60000<|<SaveRate>-1<|"
  "invalid|schm.xsd|config.xml|sed s|<Trim>-3<|<Trim>40000<|"
  "invalid|schm.xsd|config.xml|sed s|<Logging>On<|<Logging>on<|"
  "invalid|schm.xsd|config.xml|sed s| xmlns=\"[^\"]*\"||"
  "invalid|schm.xsd|config.xml|sed /<Label>/d"
  # the analogue-input kind that mixes analogue and digital channels
  "valid|schm_ai.xsd|ai.xml|cat"
  "invalid|schm_ai.xsd|ai.xml|sed 0,/<Enable>On</s||<Enable>on<|"
  "invalid|schm_ai.xsd|ai.xml|sed s|<Tag>TI-101<|<Tag>TI-101-ABCDEFGHIJ<|"
  "invalid|schm_ai.xsd|ai.xml|sed s|<EventState>High</EventState>|<LowEventLimit>0</LowEventLimit>|"
  "invalid|schm_ai.xsd|ai.xml|sed s|<Channel id=\"2\">|<Channel>|"
  "invalid|schm_ai.xsd|ai.xml|sed s|<Analogue.Range>3<|<Analogue.Range>300<|"
  "invalid|schm_ai.xsd|ai.xml|sed /<Note>rack2</d"
  "valid|schm_do.xsd|do.xml|cat"
  "invalid|schm_do.xsd|do.xml|awk third_channel"
  "invalid|schm_do.xsd|do.xml|sed s|<Type>DO<|<Type>XX<|"
)

failed=0
n=0
for c in "${cases[@]}"; do
  expect=$(cut -d'|' -f1 <<<"$c")
  schema=$(cut -d'|' -f2 <<<"$c")
  file=$(cut -d'|' -f3 <<<"$c")
  filter=$(cut -d'|' -f4- <<<"$c")
  n=$((n + 1))
  variant="$work/case$n-$file"
  case "$filter" in
    cat) cp "$files/$file" "$variant" ;;
    "awk third_channel") awk "$third_channel" "$files/$file" >"$variant" ;;
    sed\ *) sed "${filter#sed }" "$files/$file" >"$variant" ;;
  esac
  if cmp -s "$files/$file" "$variant" && [ "$filter" != cat ]; then
    echo "case $n ($file, $filter): the filter changed nothing"
    failed=1
    continue
  fi
  out=$(xmllint --noout --schema "$schemas/$schema" "$variant" 2>&1)
  status=$?
  got=valid
  [ $status -eq 0 ] || got=invalid
  if [ "$got" != "$expect" ]; then
    echo "case $n ($schema, $file, $filter): expected $expect, xmllint says $got (status $status):"
    echo "$out"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "schema validation: $n cases as expected"
exit $failed
