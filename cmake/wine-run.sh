#!/usr/bin/env bash
# Runs a cross-built Windows program under wine for ctest: wine's console
# output ends lines with CR LF, which is turned into LF so that test
# discovery and logs read the same as natively. The program's exit code is
# kept.
set -o pipefail
: "${WINEDEBUG:=-all}"
export WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine "$@" | tr -d '\r'
