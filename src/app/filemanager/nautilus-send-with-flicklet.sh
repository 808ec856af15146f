#!/bin/sh
# Nautilus (GNOME Files) script: copy to ~/.local/share/nautilus/scripts/ as
# "Send with Flicklet"
# and make it executable. The selected local items arrive as arguments.
exec flicklet --send -- "$@"
