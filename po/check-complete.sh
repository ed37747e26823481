#!/usr/bin/env bash
# Checks that a language's catalogs translate every text the programs look up: the ids that
# xgettext finds in the sources (the command line's texts, the message keys looked up by
# name) and the message keys of vorn-share's built-in English table.
#
#   check-complete.sh SOURCE_DIR LANGUAGE
set -euo pipefail
source=$1
language=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source"

# vorn-share: the message keys of its table, then every literal id in the sources.
{
  printf 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
  grep -oE '^ *\{ ?"[a-z_.]+", ' share/core/Messages.cpp | grep -oE '"[a-z_.]+"' |
    while read -r key; do printf 'msgid %s\nmsgstr ""\n\n' "$key"; done
} >"$work/keys.pot"
xgettext --from-code=UTF-8 -C --keyword=commandText --keyword=localizedString --keyword=localizedFormat \
  -o "$work/share-sources.pot" $(find share apps/vorn-share -name '*.cpp' | sort)
msgcat --use-first -o "$work/vorn-share.pot" "$work/keys.pot" "$work/share-sources.pot"
xgettext --from-code=UTF-8 -C --keyword=wakeText -o "$work/wake-sources.pot" $(find apps/vorn-wake -name '*.cpp' | sort)
# vorn-wake also shows what the scheduler's result codes mean, in the scheduler's own words.
xgettext --from-code=UTF-8 -C -a -o "$work/wake-results.pot" platform/scheduler/SchedulerResult.cpp
msgcat --use-first -o "$work/vorn-wake.pot" "$work/wake-sources.pot" "$work/wake-results.pot"

status=0
msgcmp "po/$language.po" "$work/vorn-share.pot" || status=1
msgcmp "po/vorn-wake/$language.po" "$work/vorn-wake.pot" || status=1
[ "$status" -eq 0 ] && echo "every text of vorn-share and vorn-wake has its $language translation"
exit "$status"
