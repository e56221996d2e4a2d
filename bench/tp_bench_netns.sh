#!/bin/sh
# Runs tp_bench's loopback cases inside a fresh network namespace, once per loss rate of an nft
# input rule (both ways, since both ends are on lo): 0, 1, 5 and 10 percent; the repair cases
# (which arm a one-packet drop of their own) once, without random loss. Needs root. The lossy
# rows run the TCP kinds with 64 KiB messages only, 4 MiB a transfer. Each case REPS times
# (default 3); the load average is printed before each rate, as other work skews the spread.
#   bench/tp_bench_netns.sh build/bench/tp_bench [lossless filter] [repair filter] [lossy filter]
set -eu
bin="$1"; filter="${2:-Goodput/(64|1024|65536)/32|TPUdpGoodput|EnetGoodput|Connections}"
repair="${3:-Repair}"; lossy="${4:-Goodput/65536/4|TPUdpGoodput|EnetGoodput|Connections}"
reps="${REPS:-3}"
if [ -z "${TP_IN_NETNS:-}" ]; then
  TP_IN_NETNS=1 exec unshare -n sh "$0" "$@"
fi
ip link set lo up mtu 1500
ip link set lo gso_max_size 1500 gso_max_segs 1 2>/dev/null || true
run() {
  "$bin" --benchmark_filter="$1" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median|cv'
}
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
  echo "== loss $permille per mille; load $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$permille" = 0 ]; then run "$filter"; else run "$lossy"; fi
  nft list table inet tpbench | grep counter
  grep '^Udp:' /proc/net/snmp | tail -1
  if [ "$permille" = 0 ] && [ "$repair" != none ]; then
    echo "== repair of one lost packet; load $(cut -d' ' -f1-3 /proc/loadavg)"
    run "$repair"
  fi
done
