#!/bin/sh
# Runs a command in a fresh network namespace that has only the loopback interface, so
# whatever it sends can only ever reach 127.0.0.1. As root (CI) a plain network namespace;
# otherwise inside a user namespace of our own.
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' netns "$@"
fi
exec unshare --net --map-root-user -- sh -c 'ip link set lo up && exec "$@"' netns "$@"
