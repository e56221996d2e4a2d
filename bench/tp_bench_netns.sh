#!/bin/sh
# Runs tp_bench's loopback cases inside a fresh network namespace, once per loss rate of an nft
# input rule (both ways, since both ends are on lo): 0, 1, 5 and 10 percent; the repair cases
# (which arm a one-packet drop of their own) once, without random loss. Needs root.
#   bench/tp_bench_netns.sh build/bench/tp_bench [benchmark filter] [repair filter]
set -eu
bin="$1"; filter="${2:-Goodput|Connections}"; repair="${3:-Repair}"
if [ -z "${TP_IN_NETNS:-}" ]; then
  TP_IN_NETNS=1 exec unshare -n sh "$0" "$@"
fi
ip link set lo up mtu 1500
ip link set lo gso_max_size 1500 gso_max_segs 1 2>/dev/null || true
for permille in 0 10 50 100; do
  nft delete table inet tpbench 2>/dev/null || true
  nft -f - <<NFT
table inet tpbench {
  chain input {
    type filter hook input priority 0; policy accept;
    meta l4proto { tcp, udp } numgen random mod 1000 < $permille counter drop
  }
}
NFT
  echo "== loss $permille per mille"
  "$bin" --benchmark_filter="$filter" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median|cv'
  nft list table inet tpbench | grep counter
  grep '^Udp:' /proc/net/snmp | tail -1
  if [ "$permille" = 0 ] && [ "$repair" != none ]; then
    echo "== repair of one lost packet"
    "$bin" --benchmark_filter="$repair" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median|cv'
  fi
done
