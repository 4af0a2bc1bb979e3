#!/usr/bin/env bash
# What bridged buildings cost the platform's clustered broker: three
# nats-server nodes set up as the cluster test sets them up
# (tests/cluster/nats-node.conf.in), and CLUSTER_BUILDINGS building brokers,
# each a mosquitto with the shipped bridge (packaging/mosquitto-bridge.conf.example,
# filled in, the node list turned by one from one building to the next), fed
# by a publisher with the report flow of CLUSTER_FLEET gateways x sub-devices:
# one status report per sub-device and minute, sent each second. A platform
# client on node 3 takes every report with QoS 1. After a warm-up it measures,
# over CLUSTER_SECONDS: the reports the platform received, and each node's
# CPU time and memory (from /proc). Prints a Markdown table.
#
#   bench/fleets/cluster_load.sh    # 50 buildings of 100 gateways x 16, about 3 minutes
#
# Settings (environment): CLUSTER_BUILDINGS (50), CLUSTER_FLEET (100x16),
# CLUSTER_SECONDS (60), CLUSTER_WARMUP (20), BENCH_NETNS (auto; 0: the
# machine's loopback, where 127.0.1.1-3 ports 4222, 6222, 8222 and 8883 must
# be free).
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "${CLUSTER_PHASE:-setup}" = setup ]; then
  ./scripts/bootstrap.sh
  export CLUSTER_PHASE=measure
  . bench/shared/private_network.sh
fi

buildings=${CLUSTER_BUILDINGS:-50}
fleet=${CLUSTER_FLEET:-100x16}
seconds=${CLUSTER_SECONDS:-60}
warmup=${CLUSTER_WARMUP:-20}
gateways=${fleet%x*}
devices=${fleet#*x}
per_minute=$((gateways * devices))  # reports of one building per minute

. bench/shared/work_folder.sh iot-cluster-load

node_host() { echo "127.0.1.$1"; }
secret() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

# The platform's CA and the nodes' certificate.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=platform bench CA" -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.1.1" \
  -keyout "$work/node.key" -out "$work/node.csr" 2>/dev/null
echo "subjectAltName=IP:127.0.1.1,IP:127.0.1.2,IP:127.0.1.3" >"$work/san.cnf"
openssl x509 -req -in "$work/node.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -set_serial 1 -days 1 \
  -extfile "$work/san.cnf" -out "$work/node.crt" 2>/dev/null

# Users as the test makes them, with plain passwords: the bench measures the
# flow, and a bcrypt check costs only at connection time.
user_entry() { # name password subject
  printf '    { user: "%s", password: "%s", allowed_connection_types: ["MQTT"],\n' "$1" "$2"
  printf '      permissions: { publish: ["%s"], subscribe: ["%s", "$MQTT.sub.>"] } }\n' "$3" "$3"
}
platform_password=$(secret)
users=$(user_entry platform "$platform_password" "buildings.>")
declare -a passwords
for b in $(seq 1 "$buildings"); do
  passwords[$b]=$(secret)
  users+=$'\n'$(user_entry "b-$b" "${passwords[$b]}" "buildings.b-$b.>")
done

template=$(cat tests/cluster/nats-node.conf.in)
routes="nats://127.0.1.1:6222, nats://127.0.1.2:6222, nats://127.0.1.3:6222"
declare -a node_pids
for n in 1 2 3; do
  conf=${template//@NAME@/n$n}
  conf=${conf//@HOST@/$(node_host $n)}
  conf=${conf//@ROUTES@/$routes}
  conf=${conf//@STORE@/$work/n$n-store}
  conf=${conf//@CERT@/$work/node.crt}
  conf=${conf//@KEY@/$work/node.key}
  conf=${conf//@USERS@/$users}
  printf '%s\n' "$conf" >"$work/n$n.conf"
  nats-server -c "$work/n$n.conf" >"$work/n$n.log" 2>&1 &
  node_pids[$n]=$!
  children+=($!)
done
monitor() { # node path: the monitoring answer
  (exec 3<>/dev/tcp/"$(node_host "$1")"/8222 && printf 'GET %s HTTP/1.0\r\n\r\n' "$2" >&3 && cat <&3) 2>/dev/null || true
}
healthy() { monitor "$1" /healthz | grep -q '"ok"'; }
for n in 1 2 3; do
  for _ in $(seq 300); do healthy "$n" && break; sleep 0.2; done
  healthy "$n" || { echo "cluster_load.sh: node $n did not become healthy" >&2; tail "$work/n$n.log" >&2; exit 1; }
done

# The platform's clients: options in a file of their own, no password on a
# command line. One short subscription per node first: a node sets up its
# part of the MQTT layer for its first client.
mkdir -p "$work/platform"
printf -- '-u platform\n-P %s\n--cafile %s\n-p 8883\n-q 1\n' "$platform_password" "$work/ca.crt" \
  | tee "$work/platform/mosquitto_sub" >"$work/platform/mosquitto_pub"
chmod 600 "$work/platform/"*
for n in 1 2 3; do XDG_CONFIG_HOME=$work/platform mosquitto_sub -h "$(node_host $n)" -t 'buildings/+/x' -E; done
XDG_CONFIG_HOME=$work/platform mosquitto_sub -h "$(node_host 3)" -t 'buildings/+/#' >"$work/platform.out" &
children+=($!)

# The buildings: a mosquitto with the bridge on a port of its own, and a
# publisher of the building's reports into it.
example=$(cat packaging/mosquitto-bridge.conf.example)
body='{"primative":"IotStatus","online":true,"id":%d,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}}'
publisher() { # reports per minute; one second's share each second
  local second=0 share i
  while :; do
    share=$(((second + 1) * $1 / 60 - second * $1 / 60))
    for ((i = 0; i < share; i++)); do printf "$body\n" $((i % 16 + 1)); done
    second=$((second + 1))
    sleep 1
  done
}
for b in $(seq 1 "$buildings"); do
  first=$(((b - 1) % 3))
  conf=${example//<building>/b-$b}
  conf=${conf//<building-password>/${passwords[$b]}}
  conf=${conf//<platform-port>/8883}
  for place in 1 2 3; do conf=${conf//<platform-node-$place>/$(node_host $(((first + place - 1) % 3 + 1)))}; done
  conf=${conf//\/etc\/mosquitto\/ca_certificates\/platform-ca.crt/$work/ca.crt}
  conf=${conf//$'\n'try_private true$'\n'/$'\n'try_private false$'\n'}
  port=$((20000 + b))
  {
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    [ "$(id -u)" -eq 0 ] && echo "user root"
    printf '%s\n' "$conf"
  } >"$work/b-$b.conf"
  mosquitto -c "$work/b-$b.conf" >"$work/b-$b.log" 2>&1 &
  children+=($!)
done
accepting() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
for b in $(seq 1 "$buildings"); do
  for _ in $(seq 100); do accepting $((20000 + b)) && break; sleep 0.1; done
done
for b in $(seq 1 "$buildings"); do
  publisher "$per_minute" | mosquitto_pub -h 127.0.0.1 -p $((20000 + b)) -q 1 \
    -t "/orvex/device/report/gw0001/IotStatus" -l &
  children+=($!)
done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# CPU ticks of every process of a program (the buildings' brokers, ...).
program_ticks() { local t=0 pid; for pid in $(pgrep -x "$1"); do t=$((t + $(cpu_ticks "$pid"))); done; echo "$t"; }
# Messages the cluster stored in its stream of QoS 1 messages so far, and
# those it still holds (not yet taken by every subscriber).
stream_figure() { monitor 1 '/jsz?streams=true' | tr -d ' \n' | grep -o '"name":"\$MQTT_msgs".*' | grep -o "\"$1\":[0-9]*" | head -1 | cut -d: -f2; }
status_kb() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
received() { grep -c '' "$work/platform.out" || true; }

sleep "$warmup"
declare -a ticks_before
for n in 1 2 3; do ticks_before[$n]=$(cpu_ticks "${node_pids[$n]}"); done
count_before=$(received)
stored_before=$(stream_figure last_seq)
brokers_before=$(program_ticks mosquitto)
clients_before=$(($(program_ticks mosquitto_pub) + $(program_ticks mosquitto_sub)))
sleep "$seconds"
count_after=$(received)
stored_after=$(stream_figure last_seq)
brokers_after=$(program_ticks mosquitto)
clients_after=$(($(program_ticks mosquitto_pub) + $(program_ticks mosquitto_sub)))
held=$(stream_figure messages)
hz=$(getconf CLK_TCK)
connections() { monitor "$1" /varz | grep -o '"connections": *[0-9]*' | grep -o '[0-9]*$'; }

echo
echo "Cluster load: $buildings buildings of $fleet, $((buildings * per_minute / 60)) reports/s offered, measured over $seconds s after $warmup s"
echo "(nats-server $(nats-server --version | awk '{print $2}'), $(nproc) cores, $BENCH_NETWORK)."
echo
echo "| node | MQTT connections | CPU (% of one core) | resident memory | peak memory |"
echo "|---|---|---|---|---|"
for n in 1 2 3; do
  pid=${node_pids[$n]}
  used=$(($(cpu_ticks "$pid") - ticks_before[n]))
  printf '| n%d | %s | %s | %d MiB | %d MiB |\n' "$n" "$(connections "$n")" "$(awk -v t="$used" -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.1f", 100 * t / hz / s}')" \
    $(($(status_kb "$pid" VmRSS) / 1024)) $(($(status_kb "$pid" VmHWM) / 1024))
done
echo
share() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.0f", 100 * t / hz / s}'; }
echo "Reports stored by the cluster: $(((stored_after - stored_before) / seconds))/s; received by the platform:"
echo "$(((count_after - count_before) / seconds))/s; held at the end: $held."
echo "Other CPU: the buildings' brokers $(share $((brokers_after - brokers_before))) %, the publishers and the platform's"
echo "client $(share $((clients_after - clients_before))) % of one core."
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)."
