#!/bin/sh
# Runs a command in a network and mount namespace of its own whose name
# server never answers (or answers late, TRELK_DNS_ANSWER_MS): /etc/resolv.conf, bind-mounted here only, names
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
import ctypes, os, socket, struct, sys, threading, time
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
d = sys.argv[1]
# TRELK_DNS_ANSWER_MS: a slow name server instead, which answers each
# question that long after it came, every name at 127.0.0.1 (IPv4 only).
after = os.environ.get("TRELK_DNS_ANSWER_MS")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(d + "/listening", "w").close()
def answer(q, peer):
    time.sleep(int(after) / 1000)
    question = q[12:q.index(b"\0", 12) + 5]
    is_a = question[-4:-2] == b"\0\1"
    reply = q[:2] + b"\x81\x80" + struct.pack(">HHHH", 1, 1 if is_a else 0, 0, 0) + question
    if is_a:
        reply += b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
    s.sendto(reply, peer)
first = True
while True:
    q, peer = s.recvfrom(4096)
    if first:
        open(d + "/asked", "w").close()
        first = False
    if after:
        threading.Thread(target=answer, args=(q, peer), daemon=True).start()
' "$dir" &
i=0
while [ ! -e "$dir/listening" ]; do
  i=$((i + 1))
  if [ "$i" -gt 1000 ]; then echo "silent_dns.sh: the name server did not start" >&2; exit 70; fi
  sleep 0.01
done
exec "$@"
