#!/bin/sh
# Runs a command in a network and mount namespace of its own whose name
# server never answers: /etc/resolv.conf, bind-mounted here only, names
# 127.0.0.1, where a UDP socket reads every question and answers none. Only
# the namespace's loopback exists, so nothing leaves this machine.
# Usage: unshare --mount --net -- silent_dns.sh DIR COMMAND [ARG...]
# DIR (the caller's, writable) gets resolv.conf, and `asked` once the first
# question came, so a test knows a lookup is waiting on it.
set -eu
dir=$1
shift
/usr/sbin/ip link set lo up
# One try of 30 s: a lookup under way outlasts any stop a test waits for.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' > "$dir/resolv.conf"
/usr/bin/mount --bind "$dir/resolv.conf" /etc/resolv.conf
# The reader ends with the command (its parent thread, which the exec
# below keeps), killed by the kernel.
/usr/bin/python3 -c '
import ctypes, socket, sys
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
d = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(d + "/listening", "w").close()
s.recv(4096)
open(d + "/asked", "w").close()
while True:
    s.recv(4096)
' "$dir" &
i=0
while [ ! -e "$dir/listening" ]; do
  i=$((i + 1))
  if [ "$i" -gt 1000 ]; then echo "silent_dns.sh: the name server did not start" >&2; exit 70; fi
  sleep 0.01
done
exec "$@"
