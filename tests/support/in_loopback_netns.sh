#!/bin/sh
# Runs a command in a fresh network namespace that has only the loopback interface, so
# whatever it sends can only ever reach 127.0.0.1. Needs root (CI runs as root).
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' netns "$@"
