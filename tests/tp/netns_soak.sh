#!/bin/sh
# Runs the TP soak inside the network namespace this script was started in (unshare -n):
# loopback with one-datagram segments and an nft input rule dropping 5% at random plus bursts.
# Without root or nft the soak is skipped with a message.
set -u
bin="$1"
if [ "$(id -u)" != 0 ] || ! command -v nft >/dev/null 2>&1 || ! command -v unshare >/dev/null 2>&1; then
  echo "netns soak skipped: needs root, unshare and nft"; exit 77
fi
# The namespace, with everything in it, dies with this process.
if [ -z "${TP_IN_NETNS:-}" ]; then
  TP_IN_NETNS=1 exec unshare -n sh "$0" "$bin" || { echo "netns soak skipped: unshare failed"; exit 77; }
fi
ip link set lo up mtu 1500 || { echo "netns soak skipped: no namespace"; exit 77; }
# Without this a dropped TCP packet is a ~55 KB super-segment.
ip link set lo gso_max_size 1500 gso_max_segs 1 2>/dev/null || true
ethtool -K lo tso off gso off gro off >/dev/null 2>&1 || true
nft -f - <<'NFT' || { echo "netns soak skipped: nft refused the table"; exit 77; }
table inet tploss {
  chain input {
    type filter hook input priority 0; policy accept;
    meta l4proto { tcp, udp } numgen random mod 1000 < 50 counter drop
    meta l4proto { tcp, udp } numgen inc mod 100 < 3 counter drop
  }
}
NFT
TP_NETNS=1 "$bin" --gtest_filter='TPSoak.*'
rc=$?
echo "nft counters:"; nft list table inet tploss | grep counter
grep '^Udp:' /proc/net/snmp
exit $rc
