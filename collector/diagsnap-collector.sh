#!/bin/sh
# Runs the diagsnap-collector that sits beside this script, or the one on PATH,
# with exactly the arguments this script was given.
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
if [ -x "$here/diagsnap-collector" ]; then
  exec "$here/diagsnap-collector" "$@"
fi
exec diagsnap-collector "$@"
