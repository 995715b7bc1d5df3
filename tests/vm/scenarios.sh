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
probe_start() {  # port [wrapper, e.g. setsid]
  rm -f "$work/probe.in"; mkfifo "$work/probe.in"
  ${2:-} "$probe" "$1" < "$work/probe.in" > "$work/probe.out" 2>&1 &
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
probe_back() { [ -n "$(probe_time 'link open normal' "$1")" ]; }  # normal since $1 ms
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

as_operator() {  # runs a command as operator1 (group dialout, no root)
  setpriv --reuid=operator1 --regid=users --init-groups --reset-env "$@"
}
alias_is() { [ "$(readlink /dev/COM2)" = "$1" ]; }
no_alias() { [ ! -e /dev/COM2 ] && [ ! -L /dev/COM2 ]; }
lines_of() { grep "^$1: " /proc/tty/driver/serial; }

# trelk-io ports on the machine with the rule: the alias, the kernel's
# device it leads to, and the rule that makes it.
ports_table() {
  begin "vm/ftdi_sio/ports_table"
  "$io" ports > "$work/ports" 2>&1; cat "$work/ports" >> "$log"
  check "COM2 leads to ttyUSB0" grep -qE '^COM2 +/dev/COM2 +/dev/ttyUSB0 +yes +USB 0403:6001' "$work/ports"
  check "the rule that makes COM2" grep -qE '^  COM2: /etc/udev/rules.d/99-trelk.rules$' "$work/ports"
  check "ttyS2 a 16550A" grep -qE '^COM3 +/dev/ttyS2 +/dev/ttyS2 +yes +UART 16550A' "$work/ports"
  end
}

# Unplug and plug with real udev while the link runs in a session of its
# own (setsid: no controlling terminal): down meanwhile, back to normal by
# itself with the all-off line; the hang-up of the vanished device sends
# it no SIGHUP.
unplug_replug() {
  begin "vm/ftdi_sio/unplug_replug"
  probe_start 2 setsid
  check "open and normal" wait_for 15 probe_says "link open normal"
  check "no controlling terminal" sh -c "[ \"\$(awk '{print \$7}' /proc/$probe_pid/stat)\" = 0 ]"
  unplug >> "$log"
  check "alias gone" wait_for 10 no_alias
  check "down (接続断) while unplugged" wait_for 5 probe_says "link open down"
  check "still running" kill -0 "$probe_pid"
  sent=$(grep -c 'outputs 00000000' "$out/usb1.log")
  at=$(now_ms)
  plug >> "$log"
  check "alias back" wait_for 15 alias_is ttyUSB0
  check "normal again without a pick" wait_for 10 probe_back "$at"
  back=$(probe_time 'link open normal' "$at")
  [ -n "$back" ] && { note "plug to normal: $((back - at)) ms"; measure ftdi_sio_plug_to_normal_ms $((back - at)); }
  check "the all-off line after the reopen" wait_for 5 sh -c "[ \$(grep -c 'outputs 00000000' '$out/usb1.log') -gt $sent ]"
  check "no SIGHUP: still running" kill -0 "$probe_pid"
  probe_stop
  end
}

# Another adapter takes ttyUSB0 while the unit is away: the unit comes back
# as ttyUSB1, and COM2 follows it.
replug_as_other_number() {
  begin "vm/ftdi_sio/replug_as_other_number"
  probe_start 2
  check "open and normal" wait_for 15 probe_says "link open normal"
  unplug >> "$log"
  check "alias gone" wait_for 10 no_alias
  ask 'qmp {"execute":"device_add","arguments":{"driver":"usb-serial","id":"other","bus":"xhci.0","chardev":"usb2","serial":"OTHER1"}}' >> "$log"
  check "the other adapter is ttyUSB0" wait_for 15 test -e /dev/ttyUSB0
  at=$(now_ms)
  plug >> "$log"
  check "COM2 leads to ttyUSB1" wait_for 15 alias_is ttyUSB1
  check "normal again" wait_for 10 probe_back "$at"
  check "the unit's inputs, not the other's" wait_for 5 sh -c "awk -v from=$at '\$1 >= from && \$2 == \"inputs\"' '$work/probe.out' | tail -n 1 | grep -q 11000000"
  probe_stop
  ask 'qmp {"execute":"device_del","arguments":{"id":"other"}}' >> "$log"
  wait_for 10 sh -c '[ "$(readlink /dev/COM2)" = ttyUSB1 ] && [ ! -e /dev/ttyUSB0 ]'
  end
}

# The adapter is unplugged on a machine whose ttyS0..ttyS3 are real UARTs
# (the unit "uart" listens on ttyS1). COM2 is the rule's adapter: nothing
# may go to ttyS1, from trelk-io or from a link started now, and the link
# opens the adapter by itself when it is plugged in.
startup_adapter_unplugged() {
  begin "vm/8250/startup_adapter_unplugged"
  unplug >> "$log"
  check "alias gone" wait_for 10 no_alias
  before=$(unit_lines uart1)
  note "ttyS1 before: $(lines_of 1)"
  "$io" --port 2 set 11110000 >> "$log" 2>&1; rc=$?
  note "trelk-io --port 2 set 11110000: exit $rc"
  check "trelk-io: the port failed (2)" [ "$rc" = 2 ]
  probe_start 2
  check "the link waits: alias-gone" wait_for 15 probe_says "link failed [a-z]* alias-gone /dev/COM2"
  note "ttyS1 while waiting: $(lines_of 1)"
  check "ttyS1 untouched: no RTS/DTR" sh -c "! grep '^1: ' /proc/tty/driver/serial | grep -qE 'RTS|DTR'"
  check "nothing reached the unit on ttyS1" sh -c "! tail -n +$((before + 1)) '$out/uart1.log' | grep -q outputs"
  at=$(now_ms)
  plug >> "$log"
  check "opens the adapter by itself" wait_for 15 probe_back "$at"
  back=$(probe_time 'link open normal' "$at")
  [ -n "$back" ] && { note "plug to normal: $((back - at)) ms"; measure ftdi_sio_plug_to_normal_at_start_ms $((back - at)); }
  probe_stop
  end
}

# Other programs on the port, on a real UART (ttyS2 = COM3): a plain
# holder and one with the kernel's exclusive flag, the tool as root and as
# an ordinary dialout operator; a refusal names the port in use.
holders() {  # driver/case holder-options run-as
  begin "vm/8250/$1"
  shift
  case_opts=$1 runner=$2
  holder_user=${3:-}
  if [ -n "$holder_user" ]; then
    setpriv --reuid="$holder_user" --regid=users --init-groups "$holder" /dev/ttyS2 $case_opts --seconds 60 > "$work/holder.out" 2>&1 &
  else
    "$holder" /dev/ttyS2 $case_opts --seconds 60 > "$work/holder.out" 2>&1 &
  fi
  hpid=$!
  check "holder holds" wait_for 10 grep -q held "$work/holder.out"
  $runner "$io" --port 3 get > "$work/io.out" 2>&1; rc=$?
  cat "$work/holder.out" "$work/io.out" >> "$log"
  note "trelk-io get as ${runner:-root}: exit $rc"
  check "refused: the port failed (2)" [ "$rc" = 2 ]
  check "in use" grep -q "in-use\|使用中" "$work/io.out"
  kill "$hpid"; wait "$hpid"
  end
}

# A terminal program of another user (operator2) on ttyS2, which takes its
# lock file /run/lock/LCK..ttyS2 as terminal programs on Debian do, and
# nothing else: no exclusive flag, and its descriptors are closed to the
# operator (operator1, dialout, no root). The operator's tool sees the lock
# file: refused, in use, the holder's PID named; a link refused so opens by
# itself once the holder ends. The other way round, the link's own lock file
# turns the terminal program away while the link has the port.
operator_vs_plain_holder_of_other_user() {
  begin "vm/8250/operator_vs_plain_holder_of_other_user"
  rm -f /run/lock/LCK..ttyS2
  setpriv --reuid=operator2 --regid=users --init-groups "$holder" /dev/ttyS2 --lock --seconds 60 > "$work/holder.out" 2>&1 &
  hpid=$!
  check "holder holds" wait_for 10 grep -q held "$work/holder.out"
  note "lock file: $(cat /run/lock/LCK..ttyS2 2>&1)"
  as_operator "$io" --port 3 get > "$work/io.out" 2>&1; rc=$?
  cat "$work/holder.out" "$work/io.out" >> "$log"
  note "trelk-io get as operator1: exit $rc"
  check "refused: the port failed (2)" [ "$rc" = 2 ]
  check "in use, the holder's PID named" grep -q "in-use.*PID $hpid\|PID $hpid.*使用中" "$work/io.out"
  check "the holder's lock file left alone" grep -q "^ *$hpid\$" /run/lock/LCK..ttyS2
  probe_start 3 as_operator
  check "the link refused as in use" wait_for 15 probe_says "link failed [a-z]* in-use"
  kill "$hpid"; wait "$hpid"
  gone=$(awk '$2 == "end" {print $1}' "$work/holder.out")
  check "the link opens by itself once the holder ends" wait_for 10 probe_says "link open"
  back=$(awk '$2 == "link" && $3 == "open" {print $1; exit}' "$work/probe.out")
  [ -n "$back" ] && [ -n "$gone" ] && { note "holder gone to open: $((back - gone)) ms"; measure operator_lock_holder_gone_to_open_ms $((back - gone)); }
  lockpid=$(tr -d ' ' < /run/lock/LCK..ttyS2)
  note "the link's lock file: ${lockpid:-none}"
  check "the link's lock file names it" grep -qx vm-link-probe "/proc/${lockpid:-0}/comm"
  setpriv --reuid=operator2 --regid=users --init-groups "$holder" /dev/ttyS2 --lock --seconds 5 > "$work/holder2.out" 2>&1; rc=$?
  cat "$work/holder2.out" >> "$log"
  check "the terminal program turned away by the link's lock" sh -c "[ $rc = 3 ] && grep -q 'locked ${lockpid:-0}\$' '$work/holder2.out'"
  probe_stop
  check "the link's lock file gone after it" test ! -e /run/lock/LCK..ttyS2
  end
}

# A refused open leaves the holder's line exactly as it was: its output
# held back by the far end's XOFF stays queued in the kernel, its RTS up.
refusal_keeps_holders_line() {
  begin "vm/8250/refusal_keeps_holders_line"
  "$holder" /dev/ttyS2 --ixon --write 1500 --write-delay 2000 --seconds 60 > "$work/holder.out" 2>&1 &
  hpid=$!
  check "holder holds" wait_for 10 grep -q held "$work/holder.out"
  # The far end stops the holder's output before the holder writes.
  "$holder" /dev/ttyS3 --send 13 --seconds 60 > "$work/far.out" 2>&1 &
  far=$!
  check "far end sent XOFF" wait_for 10 grep -q held "$work/far.out"
  check "holder queued its bytes" wait_for 10 grep -q wrote "$work/holder.out"
  note "ttyS2 before: $(lines_of 2)"
  "$io" --port 3 get > "$work/io.out" 2>&1; rc=$?
  note "trelk-io get: exit $rc"
  note "ttyS2 after: $(lines_of 2)"
  check "refused" [ "$rc" = 2 ]
  check "RTS still up" sh -c "grep '^2: ' /proc/tty/driver/serial | grep -q RTS"
  kill "$hpid"; wait "$hpid"; kill "$far"; wait "$far"
  cat "$work/holder.out" "$work/io.out" >> "$log"
  queued=$(awk '$2 == "wrote" {print $5}' "$work/holder.out")
  left=$(awk '$2 == "end" {print $5}' "$work/holder.out")
  note "queued ${queued:-?}, still queued at the end ${left:-?}"
  check "the held output was queued" [ "${queued:-0}" -gt 1000 ]
  check "the held output was not thrown away" [ "${left:-0}" -ge "${queued:-1}" ]
  end
}

# A prober (as ModemManager) opens the replugged adapter before udev has
# made its alias and holds it for 3 s: the link, refused as in use, opens
# by itself once the prober lets go.
prober_lets_go() {
  begin "vm/ftdi_sio/prober_lets_go"
  cat > /etc/udev/rules.d/70-prober.rules <<RULE
ACTION=="add", SUBSYSTEM=="tty", KERNEL=="ttyUSB*", IMPORT{program}="/bin/sh $work/prober.sh %k"
RULE
  # udev waits for the program, so the prober holds the device before the
  # alias is made.
  cat > "$work/prober.sh" <<PROBER
setsid "$holder" /dev/\$1 --seconds 3 > $work/prober.out 2>&1 < /dev/null &
for i in \$(seq 200); do grep -q held $work/prober.out 2>/dev/null && break; sleep 0.05; done
echo PROBED=1
PROBER
  udevadm control --reload
  probe_start 2
  check "open and normal" wait_for 15 probe_says "link open normal"
  unplug >> "$log"
  check "alias gone" wait_for 10 no_alias
  at=$(now_ms)
  plug >> "$log"
  check "the prober held the new device" wait_for 15 grep -q held "$work/prober.out"
  check "refused as in use meanwhile" wait_for 10 probe_says "in-use"
  check "the prober let go" wait_for 10 grep -q end "$work/prober.out"
  gone=$(awk '$2 == "end" {print $1}' "$work/prober.out")
  check "opens by itself after the prober" wait_for 10 probe_back "$at"
  back=$(probe_time 'link open normal' "$at")
  [ -n "$back" ] && [ -n "$gone" ] && { note "prober gone to normal: $((back - gone)) ms"; measure ftdi_sio_holder_gone_to_normal_ms $((back - gone)); }
  cat "$work/prober.out" >> "$log"
  probe_stop
  rm -f /etc/udev/rules.d/70-prober.rules
  udevadm control --reload
  end
}

# CPU of the link while its port is refused as in use (a holder on ttyS2):
# the CPU time the probe's link threads ran over the span, on its own
# clocks, divided by the span; the guest's load elsewhere does not count.
cpu_while_refused() {
  begin "vm/8250/cpu_while_refused"
  "$holder" /dev/ttyS2 --seconds 60 > "$work/holder.out" 2>&1 &
  hpid=$!
  wait_for 10 grep -q held "$work/holder.out"
  probe_start 3
  check "refused as in use" wait_for 15 probe_says "link failed [a-z]* in-use"
  echo cpu >&4; t0=$(now_ms)
  sleep 5  # the span measured
  echo cpu >&4; wait_for 5 sh -c "[ \$(grep -c ' cpu ' '$work/probe.out') -ge 2 ]"
  c=$(awk '$2 == "cpu" {print $1, $3}' "$work/probe.out" | tail -n 2 | tr '\n' ' ')
  pct=$(echo "$c" | awk '{printf "%.2f", ($4 - $2) * 100 / ($3 - $1)}')
  note "CPU while refused: $pct % ($c)"
  measure cpu_while_refused_percent "$pct"
  check "at most 0.5 %" awk -v p="$pct" 'BEGIN {exit !(p <= 0.5)}'
  probe_stop
  kill "$hpid"; wait "$hpid"
  end
}

# One scenario unless TRELK_VM_ONLY (trelk.only= on the guest's command
# line) names others, or an earlier boot got past it (trelk.from=, the count
# in $out/done).
index=0
run() {
  index=$((index + 1))
  [ "$index" -gt "$from" ] || return 0
  case " ${only:-$1} " in *" $1 "*) "$@" ;; esac
  echo "$index" > "$out/done"
}

# serve on the 8250 with a flood of commands at the moment of SIGTERM: no
# command after the stop, the all-off line the last the unit gets (the
# port closed only once it has left the real driver), exit 0. A broker of
# the guest's own, on its loopback.
serve_stop_flood() {
  begin "vm/8250/serve_stop_flood"
  ip link set lo up
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' 18830 > "$work/broker.conf"
  mosquitto -c "$work/broker.conf" > "$work/broker.log" 2>&1 &
  bpid=$!
  check "the broker listens" wait_for 10 sh -c "ss -ltn | grep -q 127.0.0.1:18830"
  "$io" --device /dev/ttyS1 serve --broker mqtt://127.0.0.1:18830 --bench vm --allow-set \
    2> "$work/serve.err" &
  spid=$!
  check "serve online" wait_for 20 sh -c \
    "mosquitto_sub -p 18830 -t trelk/vm/status -C 1 -W 2 | grep -qx online"
  awk 'BEGIN { for (i = 0; i < 200000; i++) print (i % 2 ? "11000000" : "10100000") }' > "$work/flood"
  before=$(grep -c '^outputs 1' "$out/uart1.log")
  mosquitto_pub -p 18830 -t 'trelk/vm/%2Fdev%2FttyS1/outputs/set' -l < "$work/flood" &
  fpid=$!
  check "the unit takes commands" wait_for 20 sh -c \
    "[ \$(grep -c '^outputs 1' '$out/uart1.log') -ge $((before + 20)) ]"
  kill -TERM "$spid"
  wait "$spid"; rc=$?
  kill "$fpid" 2>/dev/null; wait "$fpid" 2>/dev/null
  cat "$work/serve.err" >> "$log"
  note "serve exit $rc; lines at the unit after the flood began: $(( $(grep -c '^outputs' "$out/uart1.log") - before ))"
  check "serve exits 0" [ "$rc" -eq 0 ]
  check "the last line the unit got is the all-off" wait_for 5 sh -c \
    "grep '^outputs' '$out/uart1.log' | tail -n 1 | grep -qx 'outputs 00000000'"
  grep '^outputs' "$out/uart1.log" | tail -n 3 >> "$log"
  check "nothing told as failed" sh -c "! grep -q 'did not reach' '$work/serve.err'"
  kill "$bpid"; wait "$bpid" 2>/dev/null
  end
}

run_scenarios() {
  only=$(sed -n 's/.*trelk\.only=\([^ ]*\).*/\1/p' /proc/cmdline | tr , ' ')
  from=$(sed -n 's/.*trelk\.from=\([0-9]*\).*/\1/p' /proc/cmdline)
  from=${from:-0}
  run line_in_out 8250 uart1 10100000 --device /dev/ttyS1
  run line_in_out ftdi_sio usb1 11000000 --port 2
  run settings_and_lines
  run no_echo_at_open 8250 uart1 --device /dev/ttyS1
  run ports_table
  run unplug_replug
  run replug_as_other_number
  run startup_adapter_unplugged
  run holders plain_holder "" ""
  run holders exclusive_holder --excl ""
  run operator_vs_plain_holder_of_other_user
  run holders operator_vs_exclusive_holder_of_other_user --excl as_operator operator2
  run refusal_keeps_holders_line
  run prober_lets_go
  run cpu_while_refused
  run serve_stop_flood
}
