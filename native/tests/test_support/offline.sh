#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so a
# real start of the program (which fetches its models on first start) can
# never reach past this machine.
set -euo pipefail
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' offline "$@"
