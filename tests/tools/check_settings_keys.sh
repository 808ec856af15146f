#!/usr/bin/env bash
# Settings keys are declared once, in src/platform/settingskeys.h: fails on a
# store call that names its key by a literal, and on a declared key's name
# written as a string anywhere else in src/ outside comments (the few texts
# that equal a key's name by chance are listed below).
set -uo pipefail
src=${1:?usage: check_settings_keys.sh SRC_DIR}
cd "$src" || exit 2
header=platform/settingskeys.h
# Texts that are no settings key: image and row tags.
not_keys='"iCloud"'

status=0
accessors='(boolForKey|integerForKey|floatForKey|stringForKey|arrayForKey|stringArrayForKey|dictionaryForKey|objectForKey|setObject|setBool|setInteger|setFloat|setString|removeObjectForKey)'
if grep -rnE "$accessors\(\s*(QStringLiteral|QLatin1String|QString::fromLatin1|QString::fromUtf8|u)?\(?\"" \
    --include='*.cpp' --include='*.h' . ; then
  echo "a settings key given as a literal: use the key of $header"
  status=1
fi
mapfile -t names < <(sed -nE 's/^[[:space:]]*X\([[:alnum:]_]+,[[:space:]]*("[^"]+").*/\1/p' "$header")
[ ${#names[@]} -gt 0 ] || { echo "no keys found in $header"; exit 2; }
for name in "${names[@]}"; do
  case " $not_keys " in *" $name "*) continue ;; esac
  if grep -rnF --include='*.cpp' --include='*.h' -- "$name" . | grep -v "^./$header:" |
      grep -vE '^[^:]+:[0-9]+:[[:space:]]*//'; then
    echo "the settings key $name is written out above: use the key of $header"
    status=1
  fi
done
exit $status
