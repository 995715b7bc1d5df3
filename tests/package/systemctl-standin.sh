#!/bin/bash
# systemctl for the package check's PCs, where no systemd runs: start,
# stop, restart and enable --now start a service as its unit file says
# (ExecStartPre, EnvironmentFile, User, ExecStart with $VAR split into
# words as systemd splits it), its output in /var/log/NAME.journal.
# Anything else (daemon-reload, enable without --now) does nothing.
set -euo pipefail
verb=${1:-}
shift || true
if [ "$verb" = enable ]; then
  [ "${1:-}" = --now ] || exit 0
  shift
  verb=start
fi
[ -n "${1:-}" ] || exit 0
name=${1%.service}
unit=/usr/lib/systemd/system/$name.service
[ -f "$unit" ] || unit=/lib/systemd/system/$name.service
[ -f "$unit" ] || { echo "systemctl: no unit $name" >&2; exit 5; }
pidfile=/run/standin-$name.pid
value() { sed -n "s/^$1=//p" "$unit"; }

stop() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$pidfile"
}

start() {
  local pre
  while IFS= read -r pre; do
    [ -n "$pre" ] && $pre
  done < <(value ExecStartPre)
  local user envfile exec_line
  user=$(value User)
  envfile=$(value EnvironmentFile)
  exec_line=$(value ExecStart)
  (
    if [ -n "$envfile" ]; then set -a; . "$envfile"; set +a; fi
    eval "set -- $exec_line"
    as=()
    [ -n "$user" ] && as=(setpriv "--reuid=$user" "--regid=$user" --init-groups --)
    exec "${as[@]}" "$@" >> "/var/log/$name.journal" 2>&1 < /dev/null
  ) &
  echo $! > "$pidfile"
}

case "$verb" in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  *) ;;
esac
