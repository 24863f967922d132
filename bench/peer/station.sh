#!/usr/bin/env bash
# The peer: what a station administrator would write instead of Zentavo,
# with curl, jq and lp. One process runs N monitoring cycles (poll,
# download, queue check, print, printed report, delete) and prints the
# seconds of each cycle; between cycles it waits, untimed, until the
# printer's queue is empty again.
#
#   station.sh BASE_URL QUEUE WORKDIR N
#
# Clients find the scheduler through CUPS_SERVER.
set -euo pipefail
base=$1 queue=$2 work=$3 n=$4
jar="$work/cookies"
mkdir -p "$work"

# byte value -> two hex digits, for basenc to turn back into bytes
hex="[$(printf '"%02X",' {0..255} | sed 's/,$//')]"
users='{"monitoredUsers":[{"username":"kartya","full_name":"Kártya Kata"}]}'
json=(-H 'Content-Type: application/json; charset=utf-8' -H 'Accept: application/json')

curl -sf -c "$jar" "${json[@]}" \
  -d '{"username":"operator","password":"bench","unic":"b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4"}' \
  "$base/auth/login" >/dev/null

cycle() {
  local ids id file
  ids=$(curl -sf -b "$jar" -c "$jar" "${json[@]}" -d "$users" "$base/api/print-controller/get-ehic" |
    jq -r '.result[]?.document_attachment_id // empty')
  for id in $ids; do
    file="$work/temp_$id.pdf"
    if ! curl -sf -b "$jar" "${json[@]}" "$base/api/attachments/download/$id" |
      jq -j --argjson hex "$hex" '$hex[.result.file.data[]]' | basenc --base16 -d >"$file"; then
      echo "station.sh: download of $id failed" >&2
      continue
    fi
    if [ -z "$(lpstat -o "$queue")" ] && lp -d "$queue" -t "temp_$id.pdf" "$file" >/dev/null; then
      curl -sf -b "$jar" "${json[@]}" -X POST "$base/api/print-controller/$id/printed" >/dev/null ||
        echo "station.sh: printed report of $id failed" >&2
    else
      echo "station.sh: printing $id failed" >&2
    fi
    rm -f "$file"
  done
}

wait_empty() {
  while [ -n "$(lpstat -o "$queue")" ]; do sleep 0.002; done
}

wait_empty
for ((i = 0; i < n; i++)); do
  start=$EPOCHREALTIME
  cycle
  end=$EPOCHREALTIME
  echo "$start $end" | awk '{printf "%.6f\n", $2 - $1}'
  wait_empty
done
