#!/usr/bin/env bash
# The application layer end to end without a screen: installs the dependencies, builds, makes the
# recording R7, starts the fake site (its login names R7's record XML on nginx, both on
# loopback), then runs vodapp's add, list, download and play at four times the speed, and prints
# where the pictures, the sound and the events are.
#   OUT=DIR  where everything goes (default: build/demo-app)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g"
cmake --build build -j "${JOBS:-$(nproc)}" --target vodapp

out=$(mkdir -p "${OUT:-build/demo-app}" && cd "${OUT:-build/demo-app}" && pwd)
if [ ! -f "$out/recordings/R7/record.xml" ]; then
  rm -rf "$out/recordings"
  /usr/bin/python3 tools/make_app_recording.py "$out/recordings"
fi
rm -rf "$out/home" "$out/play" "$out/peers"
mkdir -p "$out/home" "$out/peers"
/usr/bin/python3 tools/make_app_resources.py "$out/home/resources"

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# A test CA and the site's certificate for 127.0.0.1.
peers=$out/peers
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$peers/ca.key" -out "$peers/ca.pem" -days 30 \
  -subj /CN=morvex-demo-ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$peers/site.key" -out "$peers/site.csr" \
  -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$peers/site.ext"
openssl x509 -req -in "$peers/site.csr" -CA "$peers/ca.pem" -CAkey "$peers/ca.key" \
  -CAcreateserial -out "$peers/site.pem" -days 30 -extfile "$peers/site.ext" 2>/dev/null

# nginx serving the recordings.
web_port=$(free_port)
mkdir -p "$peers/nginx/logs"
cat > "$peers/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
user root;
worker_processes 1;
pid $peers/nginx/nginx.pid;
error_log $peers/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $peers/nginx/logs/access.log;
  client_body_temp_path $peers/nginx/body;
  proxy_temp_path $peers/nginx/proxy;
  fastcgi_temp_path $peers/nginx/fastcgi;
  uwsgi_temp_path $peers/nginx/uwsgi;
  scgi_temp_path $peers/nginx/scgi;
  server {
    listen 127.0.0.1:$web_port;
    location /vod/ { alias $out/recordings/; }
  }
}
EOF
nginx -c "$peers/nginx/nginx.conf" -p "$peers/nginx" &
pids+=($!)

# The site: its login answers with the record XML's address.
site_port=$(free_port)
cat > "$peers/site.json" <<EOF
{"routes": {"/training/site/loginVodEnhanced": {"type": "application/json",
  "body": "{\"result\":1,\"userId\":8,\"siteId\":9,\"xmlUrl\":\"http://127.0.0.1:$web_port/vod/R7/record.xml\"}"}}}
EOF
/usr/bin/python3 tests/support/fakesite.py "$site_port" "$peers/site.json" "$peers/site.log" \
  --cert "$peers/site.pem" --key "$peers/site.key" &
pids+=($!)
for port in "$web_port" "$site_port"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
done

app=(build/examples/vodapp --docs "$out/home" --cacert "$peers/ca.pem")
echo "== add"
"${app[@]}" add --domain "127.0.0.1:$site_port" --number 1 --login demo --vodid r7-demo
echo "== list"
"${app[@]}" list
echo "== download"
"${app[@]}" download r7-demo | awk '/^progress/ && $3 == last { next } { last = $3; print }'
echo "== play at speed 4"
"${app[@]}" play r7-demo --speed 8 --snap-every 250 --out "$out/play" --bench

echo
echo "recording:  $out/recordings/R7/record.xml"
echo "downloaded: $out/home/Documents/MorvexVodDownloads/r7-demo/"
echo "pictures:   $out/play/ ($(ls "$out/play" | grep -c '^snap-.*\.png$') snapshots of the window)"
echo "sound:      $out/play/audio.wav"
echo "events:     $out/play/events.jsonl"
echo "logs:       $out/play/library.log, $out/home/vodapp.log"
