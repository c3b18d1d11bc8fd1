#!/bin/sh
# A worker image for the log relay benchmark (bench/run): writes about BYTES of
# log lines as fast as it can, then ends with status 3. A worker that ends
# non-zero ends vrkctl right after the relay, so that the run measures the
# relay and little else; the same image runs the pod that `kubectl logs -f`
# reads.
#
#   log-writer.sh BYTES
set -eu
bytes=${1:?usage: log-writer.sh BYTES}
line='INFO	log-writer	log-writer-line 0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ'
# Whole lines only: the relay's next line starts on a line of its own.
yes "$line" | head -n "$((bytes / (${#line} + 1)))"
exit 3
