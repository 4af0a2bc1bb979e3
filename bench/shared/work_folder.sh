# Sourced by a benchmark script: a temporary folder of its own in $work
# (named after $1), and a cleanup that ends the processes whose ids the
# script adds to `children` and removes the folder, however the script ends.
work=$(mktemp -d "/tmp/$1.XXXXXX")
chmod 700 "$work"
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
