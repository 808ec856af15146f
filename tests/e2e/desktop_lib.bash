# Helpers of the real-desktop e2e tests (sourced after lib.sh): an X desktop
# on this machine (Xvfb, openbox, optionally a tray and a compositor) that X
# clients on the test hosts reach through its path socket.
#   desk_start NAME W H [tray]   start Xvfb + openbox (+ trayer, once it holds the
#                                tray), solid root; its display in DESK_DISPLAY;
#                                all stopped at exit
#   desk_compositor DISPLAY      start xcompmgr on DISPLAY (returns once it composites)
#   desk_owned DISPLAY SELECTION whether SELECTION (a tray's, a compositor's) has an owner
#   desk_window DISPLAY NAME     id of the visible window titled exactly NAME
#   desk_geometry DISPLAY ID     "x y w h" of a window, absolute
#   desk_frame DISPLAY ID        "x y w h" of a window with its title bar and border
#   desk_opacity DISPLAY ID      a window's opacity as a fraction (1 without the property)
#   desk_shot DISPLAY FILE [GEOM]  screenshot of the root window, cropped to "x y w h"
#   desk_pixel FILE X Y          the colour at X Y of an image, as "r,g,b"
#   desk_stop_flicklet LABEL     stop the program started with e2e_bg as LABEL (TERM, then KILL)
#   desk_require_dragsource      skip unless the GTK drag source runs; sets dragsource
# and, on the current DISPLAY: window_by_name, window_exists, geometry, opacity_of,
# opaque_window NAME, list_window/list_shown (the classic list, opaque),
# overlay_window/overlay_shown/overlay_gone (the overlay of destinations),
# popover_window/popover_shown/popover_gone (the tray's popover) and drag_files
# (an XDND drag of files along points; it calls the test's own `shot LABEL`
# before the release).
#   desk_drag_test NAME          the start of a drag test of the real program: skip without
#                                its tools, one test host (in host), $artifacts made, the
#                                logs copied there as NAME_*.log at exit
#   desk_listener HOST NAME      a listener on HOST's 127.0.0.1 that records the first line of
#                                every connection in $E2E_WORK/NAME.lines (port in NAME.port)
#   desk_drag DISPLAY LABEL X,Y... -- FILE...
#                                drag_files on DISPLAY
# drag_files runs DESK_DRAG_BEFORE_RELEASE (a command given LABEL; the test's own `shot`
# when unset) just before the release.

DESK_ROOT_COLOUR="#5a6e8c"
DESK_ROOT_RGB="90,110,140"
_desk_pids=()
_desk_stop() {
  local p
  for p in "${_desk_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${_desk_pids[@]}"; do wait "$p" 2>/dev/null; done
  _desk_pids=()
}
e2e_on_exit _desk_stop

desk_start() {
  local name=$1 w=$2 h=$3 tray=${4:-}
  Xvfb -displayfd 3 -screen 0 "${w}x${h}x24" -nolisten tcp \
    3>"$E2E_WORK/$name.display" >"$E2E_WORK/$name-xvfb.log" 2>&1 &
  _desk_pids+=($!)
  e2e_wait_until 10 "Xvfb $name" test -s "$E2E_WORK/$name.display"
  local display
  display=":$(tr -dc 0-9 <"$E2E_WORK/$name.display")"
  _desk_x() { DISPLAY=$1 xprop -root >/dev/null 2>&1; }
  e2e_wait_until 10 "Xvfb on $display" _desk_x "$display"
  DISPLAY=$display HOME=$E2E_WORK openbox >"$E2E_WORK/$name-openbox.log" 2>&1 &
  _desk_pids+=($!)
  _desk_wm() { DISPLAY=$1 xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_WM_STATE; }
  e2e_wait_until 10 "openbox on $display" _desk_wm "$display"
  # After the window manager, which takes the root window over as it starts.
  DISPLAY=$display xsetroot -solid "$DESK_ROOT_COLOUR" >/dev/null 2>&1
  if [[ $tray == tray ]]; then
    DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 200 --height 24 \
      >"$E2E_WORK/$name-trayer.log" 2>&1 &
    _desk_pids+=($!)
    e2e_wait_until 10 "trayer owning the tray on $display" desk_owned "$display" _NET_SYSTEM_TRAY_S0
  fi
  DESK_DISPLAY=$display
}

desk_compositor() {
  DISPLAY=$1 xcompmgr >"$E2E_WORK/xcompmgr${1#:}.log" 2>&1 &
  _desk_pids+=($!)
  e2e_wait_until 10 "xcompmgr owning the compositing selection on $1" desk_owned "$1" _NET_WM_CM_S0
}

desk_owned() { DISPLAY=$1 python3 "$(dirname "${BASH_SOURCE[0]}")/tools/xselection.py" "$2"; }

desk_window() { DISPLAY=$1 xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -n1; }

desk_geometry() {
  DISPLAY=$1 xwininfo -id "$2" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print x, y, w, h}'
}

desk_frame() {
  local x y w h l r t b
  read -r x y w h < <(desk_geometry "$1" "$2")
  read -r l r t b < <(DISPLAY=$1 xprop -id "$2" _NET_FRAME_EXTENTS 2>/dev/null |
    sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p')
  echo "$((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))"
}

desk_opacity() {
  local value
  value=$(DISPLAY=$1 xprop -id "$2" _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.*= \([0-9]*\)$/\1/p')
  python3 -c "print(round(${value:-4294967295} / 0xffffffff, 3))"
}

desk_shot() {
  local display=$1 file=$2 geom=${3:-}
  if [[ -n $geom ]]; then
    local x y w h
    read -r x y w h <<<"$geom"
    DISPLAY=$display import -window root -crop "${w}x${h}+${x}+${y}" +repage "$file" \
      2>>"$E2E_WORK/import.log"
  else
    DISPLAY=$display import -window root "$file" 2>>"$E2E_WORK/import.log"
  fi || e2e_log "screenshot $file failed"
}

desk_pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

desk_stop_flicklet() {
  local label=$1 pid=${E2E_BG[$1]}
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset "E2E_BG[$label]"
}

# The drag source is a GTK program, as most file managers are (Debian's own
# python3, which has the GTK bindings).
desk_require_dragsource() {
  dragsource=(/usr/bin/python3 "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tools/dragsource.py")
  "${dragsource[0]}" -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null ||
    e2e_skip "needs python3-gi and gir1.2-gtk-3.0 (scripts/deps/desktop.txt)"
}

window_by_name() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
window_exists() { [[ -n $(window_by_name "$1") ]]; }
# "x y w h" of a window, absolute.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print x, y, w, h}'
}
# A window's opacity as a fraction (1 without the property).
opacity_of() {
  local value
  value=$(xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.*= \([0-9]*\)$/\1/p')
  python3 -c "print(round(${value:-4294967295} / 0xffffffff, 3))"
}
# The window titled exactly NAME, mapped and fully opaque.
opaque_window() {
  local w
  w=$(window_by_name "$1")
  [[ -n $w && $(opacity_of "$w") == 1.0 ]] && echo "$w"
}
# The classic list, the overlay of destinations and the tray's popover.
list_window() { opaque_window "Flicklet destinations"; }
list_shown() { [[ -n $(list_window) ]]; }
overlay_window() { opaque_window "Flicklet destinations overlay"; }
overlay_shown() { [[ -n $(overlay_window) ]]; }
overlay_gone() { [[ -z $(window_by_name "Flicklet destinations overlay") ]]; }
popover_window() { opaque_window "Flicklet destinations popover"; }
popover_shown() { [[ -n $(popover_window) ]]; }
popover_gone() { [[ -z $(window_by_name "Flicklet destinations popover") ]]; }

# One XDND drag: the source window under the pointer, the button down, the
# pointer moved in steps to each point given ("x,y", or "x,y,seconds" to wait
# there longer), then released at the last one.
# The pauses pace it as a hand would: XDND position messages and the target's
# answers are asynchronous, and nothing the source or the target shows says a
# position has been seen, so the drag itself is paced, not waited on.
drag_files() {
  local label=$1
  shift
  local points=()
  while [[ $1 != -- ]]; do points+=("$1"); shift; done
  shift
  timeout 60 "${dragsource[@]}" "$@" >"$E2E_WORK/$label.log" 2>&1 &
  local src=$!
  e2e_wait_until 10 "the drag source" window_exists flicklet-dragsource
  local win sx sy sw sh
  win=$(window_by_name flicklet-dragsource)
  read -r sx sy sw sh < <(geometry "$win")
  local x=$((sx + sw / 2)) y=$((sy + sh / 2))
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  local p tx ty pause i
  for p in "${points[@]}"; do
    IFS=, read -r tx ty pause <<<"$p"
    for i in $(seq 1 12); do
      xdotool mousemove $((x + (tx - x) * i / 12)) $((y + (ty - y) * i / 12))
      sleep 0.05
    done
    x=$tx
    y=$ty
    sleep "${pause:-0.6}"
  done
  "${DESK_DRAG_BEFORE_RELEASE:-shot}" "$label"
  xdotool mouseup 1
  e2e_wait_until 10 "the drag to finish" grep -q 'drag finished' "$E2E_WORK/$label.log"
  kill "$src" 2>/dev/null
  wait "$src" 2>/dev/null
  return 0
}

desk_drag() {
  local display=$1
  shift
  DISPLAY=$display drag_files "$@"
}

desk_listener() {
  local host=$1 name=$2
  e2e_bg "$host" "listener_$name" python3 "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tools/firstlines.py" \
    "$E2E_WORK/$name.port" "$E2E_WORK/$name.lines"
  e2e_wait_until 10 "listener $name" test -s "$E2E_WORK/$name.port"
  : >"$E2E_WORK/$name.lines"
}

desk_drag_test() {
  local name=$1 tool
  for tool in Xvfb openbox trayer xdotool xwininfo xprop import convert python3; do
    command -v "$tool" >/dev/null 2>&1 || e2e_skip "needs $tool (scripts/deps/desktop.txt)"
  done
  [[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "flicklet not built"
  desk_require_dragsource
  e2e_require_hosts
  e2e_up 1
  host=${E2E_HOSTS[0]}
  artifacts=${FLICKLET_ARTIFACTS:-/tmp/flicklet-artifacts}
  mkdir -p "$artifacts"
  # The programs' logs go with the screenshots.
  e2e_on_exit "for f in \"\$E2E_WORK\"/*.log; do cp \"\$f\" \"$artifacts/${name}_\$(basename \"\$f\")\"; done"
}
