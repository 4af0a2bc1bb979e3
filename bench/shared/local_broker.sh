# Sourced by the benchmark scripts that run the adapter beside a mosquitto of
# their own: start_local_broker starts it on 127.0.0.1:8883 and on a socket
# in $work, for user web with a password made for the run, and exports that
# password and a fresh signing key for the adapter and the simulator. Sets
# `password` and `socket`; the broker joins `children`. Extra lines of the
# broker's configuration may be given.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/${1:-8883}") 2>/dev/null; }

start_local_broker() {
  local script
  script=$(basename "$0")
  if listening; then
    echo "$script: something already listens on 127.0.0.1:8883" >&2
    exit 1
  fi
  password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=\n')
  export IOT_ADAPTER_MQTT_PASSWORD=$password
  IOT_ADAPTER_SIGN_KEY=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 13)
  export IOT_ADAPTER_SIGN_KEY
  touch "$work/passwd"
  mosquitto_passwd -b "$work/passwd" web "$password"
  socket=$work/mqtt.sock
  {
    printf '%s\n' "user $(id -un)" "listener 8883 127.0.0.1" "listener 0 $socket" "allow_anonymous false" \
      "password_file $work/passwd" "set_tcp_nodelay true" "persistence false" "log_dest file $work/mosquitto.log"
    printf '%s\n' "$@"
  } >"$work/mosquitto.conf"
  mosquitto -c "$work/mosquitto.conf" &
  children+=($!)
  for _ in $(seq 100); do listening && break; sleep 0.05; done
  listening || { echo "$script: mosquitto did not start" >&2; exit 1; }
}
