# The scenarios of the bench guest, on real drivers: sourced by guest.sh
# with $top, $build and $out set. Each scenario is a function; run_scenarios
# runs the table in order (some leave the adapter unplugged for the next)
# and writes one verdict line per scenario to $out/results.txt:
#   <driver>/<scenario> PASS|FAIL
# with what it saw in $out/<driver>_<scenario>.log.

io=$build/cli/trelk-io
probe=$build/tests/vm/vm-link-probe
holder=$build/tests/vm/vm-port-holder
work=/tmp/scenario
mkdir -p "$work"

# --- the line to the host -------------------------------------------------
ctl_port() {
  for n in /sys/class/virtio-ports/*; do
    [ "$(cat "$n/name" 2>/dev/null)" = trelk.ctl ] && { echo "/dev/$(basename "$n")"; return; }
  done
}
exec 3<> "$(ctl_port)"
ask() {  # one request to the host, its one-line answer on stdout
  echo "$*" >&3
  IFS= read -r reply <&3
  echo "$reply"
}
unit() { ask "unit $*" > /dev/null; }  # a command to a simulated unit
unplug() { ask 'qmp {"execute":"device_del","arguments":{"id":"unit1"}}'; }
plug() { ask 'qmp {"execute":"device_add","arguments":{"driver":"usb-serial","id":"unit1","bus":"xhci.0","chardev":"usb1","serial":"UNIT1"}}'; }

now_ms() { awk '{printf "%d", $1 * 1000}' /proc/uptime; }

# wait_for SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS.
wait_for() {
  limit=$(( $(now_ms) + $1 * 1000 )); shift
  until "$@"; do
    [ "$(now_ms)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}

# --- verdicts -------------------------------------------------------------
log=/dev/null
begin() {
  name=$1
  log=$out/$(echo "$name" | tr / _).log
  : > "$log"
  ok=1
  echo "guest: $name at $(cut -d' ' -f1 /proc/uptime) s"
}
note() { echo "$*" >> "$log"; }
check() {  # check WHAT COMMAND...: one expectation, noted either way
  what=$1; shift
  if "$@" >> "$log" 2>&1; then note "ok: $what"; else note "FAILED: $what"; ok=0; fi
}
end() {
  if [ "$ok" = 1 ]; then echo "$name PASS" >> "$out/results.txt"
  else echo "$name FAIL" >> "$out/results.txt"; fi
}
measure() { echo "$1 $2" >> "$out/measures.txt"; }  # a bench figure: name value

# The link probe on COM n, its changes in $work/probe.out.
probe_start() {
  rm -f "$work/probe.in"; mkfifo "$work/probe.in"
  "$probe" "$1" < "$work/probe.in" > "$work/probe.out" 2>&1 &
  probe_pid=$!
  exec 4<> "$work/probe.in"
}
probe_stop() {
  echo quit >&4
  wait_for 10 sh -c "! kill -0 $probe_pid 2>/dev/null"
  exec 4>&-
  cat "$work/probe.out" >> "$log"
}
probe_says() { grep -q -- "$1" "$work/probe.out"; }
# The first time at or after $2 ms that the probe printed a line matching $1.
probe_time() { awk -v from="$2" -v pat="$1" '$1 >= from && $0 ~ pat {print $1; exit}' "$work/probe.out"; }
unit_got() { grep -qE -- "$2" "$out/$1.log"; }
unit_lines() { wc -l < "$out/$1.log"; }
modem_lines() { sed -n "s/^$1: .*tx:[0-9]* rx:[0-9]*//p" /proc/tty/driver/serial; }

# --- scenarios --------------------------------------------------------------

# A line in and a line out through each real driver: trelk-io on the 8250 by
# its path and on the FTDI adapter by its udev alias.
line_in_out() {  # driver unit inputs device-arguments...
  begin "vm/$1/line_in_out"
  u=$2 want=$3; shift 3
  check "alias leads to a ttyUSB" sh -c '[ "$1" != --port ] || readlink /dev/COM2 | grep -q ttyUSB' _ "$@"
  check "get reads the unit's inputs" sh -c "\"$io\" $* get | tee /dev/stderr | grep -qx $want"
  check "set reaches the unit" "$io" "$@" set 01011010
  # A valid line; or its end, when what the port echoed during the open
  # (no_echo_at_open) stands before it.
  check "the unit got it" wait_for 5 unit_got "$u" 'outputs 01011010$|01011010\\r\\n$'
  end
}

# While the tool opens the port (its holder look-up before the line
# settings), the driver's default cooked mode echoes what the unit sends
# straight back to the unit. A pty made raw by its far end never shows this.
no_echo_at_open() {  # driver unit device-arguments...
  begin "vm/$1/no_echo_at_open"
  u=$2; shift 2
  before=$(grep -c 'line \\r\\n' "$out/$u.log")
  "$io" "$@" get >> "$log" 2>&1
  after=$(grep -c 'line \\r\\n' "$out/$u.log")
  note "echoed lines seen by the unit during one get: $((after - before))"
  check "nothing echoed to the unit" [ "$after" -eq "$before" ]
  end
}

# While the link holds the port: 9600 8N1, no flow control, read back from
# the real driver; DTR and RTS raised.
settings_and_lines() {
  begin "vm/8250/settings_and_lines"
  check "the UART is a 16550A" sh -c "grep -q '^2: uart:16550A' /proc/tty/driver/serial"
  note "before: $(modem_lines 2)"
  probe_start 3
  check "port open" wait_for 10 probe_says "link open"
  stty -F /dev/ttyS2 -a > "$work/stty" 2>&1; cat "$work/stty" >> "$log"
  check "speed 9600" grep -q "speed 9600 baud" "$work/stty"
  for w in cs8 -cstopb -parenb -crtscts -ixon -ixoff -icanon -echo -opost; do
    check "setting $w" sh -c "tr -s ' ;' '\n\n' < '$work/stty' | grep -qx -- '$w'"
  done
  note "open: $(modem_lines 2)"
  check "RTS and DTR up while open" sh -c "grep '^2: ' /proc/tty/driver/serial | grep 'RTS' | grep -q 'DTR'"
  probe_stop
  end
}

run_scenarios() {
  line_in_out 8250 uart1 10100000 --device /dev/ttyS1
  line_in_out ftdi_sio usb1 11000000 --port 2
  settings_and_lines
  no_echo_at_open 8250 uart1 --device /dev/ttyS1
}
