#!/usr/bin/env bash
# Keeps the layering: each source folder includes only from itself and the
# folders below it, and no Qt Widgets header is used below the interface folders.
# Inside the engine, protocol/, archive/ and ports/ include nothing of the
# controller (the engine folder itself) nor of the roles that use them, and
# no role includes the controller's facade: a role gets its state groups and
# siblings from the controller, it never reaches for the controller.
set -uo pipefail
src=${1:?usage: check_includes.sh SRC_DIR}
cd "$src" || exit 2

engine_parts="engine/protocol engine/archive engine/ports engine/discovery engine/messages engine/transfer"
engine="engine $engine_parts"
# folder -> the project folders it may include from
declare -A allowed=(
  [platform]="platform"
  [platform/widgets]="platform platform/widgets"
  [engine/archive]="platform engine/archive"
  [engine/protocol]="platform engine/archive engine/protocol"
  [engine/ports]="platform engine/ports"
  [engine/discovery]="platform engine/archive engine/protocol engine/ports engine engine/discovery"
  [engine/messages]="platform engine/archive engine/protocol engine/ports engine engine/discovery engine/messages"
  [engine/transfer]="platform engine/archive engine/protocol engine/ports engine engine/discovery engine/messages engine/transfer"
  [engine]="platform $engine"
  [securecopy]="platform $engine securecopy"
  [browsershare]="platform $engine browsershare"
  [desktop]="platform platform/widgets $engine desktop"
  [panels]="platform platform/widgets $engine desktop panels"
  [securecopy/ui]="platform platform/widgets $engine securecopy securecopy/ui"
  [browsershare/ui]="platform platform/widgets $engine browsershare browsershare/ui"
  [app]="platform platform/widgets $engine securecopy browsershare desktop panels securecopy/ui browsershare/ui app"
)
widget_free="platform engine $engine_parts securecopy browsershare"
widget_headers='QtWidgets|QWidget|QApplication|QMessageBox|QMenu>|QDialog|QLabel|QPushButton|QSystemTrayIcon|QLineEdit|QTextEdit|QTableView|QTableWidget|QListView|QCheckBox|QComboBox|QMainWindow|QAbstractButton|QStyle|QLayout|QBoxLayout|QGridLayout|QScrollArea|QToolTip'

folder_of() {
  local f=$1
  for d in platform/widgets securecopy/ui browsershare/ui $engine_parts; do
    case "$f" in "$d"/*) echo "$d"; return ;; esac
  done
  echo "${f%%/*}"
}

status=0
while IFS= read -r -d '' file; do
  rel=${file#./}
  own=$(folder_of "$rel")
  ok=" ${allowed[$own]:-} "
  while IFS= read -r inc; do
    target=$(folder_of "$inc")
    [ -d "$target" ] || continue
    case "$ok" in
      *" $target "*) ;;
      *) echo "$rel includes $inc: $own may not include from $target"; status=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$rel")
  for w in $widget_free; do
    if [ "$own" = "$w" ] && grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($widget_headers)" "$rel" >/dev/null; then
      echo "$rel uses Qt Widgets, which $own must not"
      status=1
    fi
  done
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

# The roles (the engine's subfolders and the roles at its root) and the facade.
facade='engine/dealwiththedata.h'
while IFS= read -r -d '' file; do
  rel=${file#./}
  case "$rel" in engine/dealwiththedata.* | engine/workspace.* | engine/controllerstate.h) continue ;; esac
  if grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$facade\"" "$rel" >/dev/null; then
    echo "$rel includes $facade: a role takes its context, not the controller"
    status=1
  fi
done < <(find engine -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
exit $status
