#!/usr/bin/env bash
# Runs a command on a private X server. Xvfb picks a free display number itself (-displayfd), so
# test runs that start at the same moment never race for the same display, as they can with
# xvfb-run's guessed numbers. The server ends with the command; the command's exit code is kept.
set -euo pipefail
fifo_dir=$(mktemp -d)
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo_dir/display" &
xvfb_pid=$!
read -r display_number <"$fifo_dir/display"
DISPLAY=":$display_number" "$@"
