#!/bin/sh
# Runs a command inside a fresh network namespace that has nothing but loopback,
# so the server, the agent and Chromium started by the browser tests can only
# ever reach 127.0.0.1. Needs root (CI runs as root); for anyone else it maps
# the caller to root inside a new user namespace, where the kernel allows that.
#
#   web/test-browser/run-in-netns.sh node --test web/test-browser/
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

# `ip` lives in /usr/sbin, which a normal user's PATH may lack.
PATH="$PATH:/usr/sbin:/sbin"
export PATH

inside='ip link set lo up && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c "$inside" run-in-netns "$@"
else
  exec unshare --user --map-root-user --net -- sh -c "$inside" run-in-netns "$@"
fi
