#!/usr/bin/env bash
# `./run demo` twice in a row, as a person trying the program would: each time its agent signs
# in to the demo's own signalling server, which must be listening before the agent starts.
set -euo pipefail
root=$1
port=$((20000 + RANDOM % 20000))
for run in 1 2; do
  out=$(mktemp)
  setsid env VANTAGLIDE_DEMO_PORT=$port "$root/run" demo </dev/null >"$out" 2>&1 &
  demo=$!
  signed_in=
  for _ in $(seq 300); do
    grep -q 'signed in to server' "$out" && { signed_in=1; break; }
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
  done
  kill -INT -- "-$demo" 2>/dev/null || true
  wait "$demo" || true
  if [[ -z $signed_in ]]; then
    echo "run $run: the demo's agent did not sign in"
    cat "$out"
    exit 1
  fi
  if grep -q 'Connection refused' "$out"; then
    echo "run $run: the agent started before the server listened"
    cat "$out"
    exit 1
  fi
  rm -f "$out"
done
echo "both demo runs signed in"
