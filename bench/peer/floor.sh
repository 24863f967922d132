#!/usr/bin/env bash
# The floor of one card: curl fetches the download reply to /dev/null and
# lp prints the same PDF, nothing else. Prints the seconds of each of N
# rounds; between rounds it waits, untimed, until the queue is empty.
#
#   floor.sh BASE_URL QUEUE PDF WORKDIR N
set -euo pipefail
base=$1 queue=$2 pdf=$3 work=$4 n=$5
jar="$work/floor-cookies"
mkdir -p "$work"
curl -sf -c "$jar" -H 'Content-Type: application/json' \
  -d '{"username":"operator","password":"bench","unic":"b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4"}' \
  "$base/auth/login" >/dev/null

wait_empty() {
  while [ -n "$(lpstat -o "$queue")" ]; do sleep 0.002; done
}

wait_empty
for ((i = 0; i < n; i++)); do
  start=$EPOCHREALTIME
  curl -sf -b "$jar" -o /dev/null "$base/api/attachments/download/4711"
  lp -d "$queue" "$pdf" >/dev/null
  end=$EPOCHREALTIME
  echo "$start $end" | awk '{printf "%.6f\n", $2 - $1}'
  wait_empty
done
