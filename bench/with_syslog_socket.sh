#!/bin/bash
# Runs a command where /dev/log exists, as on a desktop with a system logger: in a private mount
# namespace (root only) whose /dev is a copy of the real one plus a socket that discards every
# message. Nothing outside the namespace changes. The 3.x wrapper writes about ten log lines
# between listening and forking its daemon; without /dev/log each goes to the console instead.
#   bench/with_syslog_socket.sh build-bench/bench/bench_launch   (moves into its own mount namespace)
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 2; }
# Never in the machine's own mount namespace: start over in a private one.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    exec unshare -m "$0" "$@"
fi
mount --make-rprivate /
dev=$(mktemp -d)
mount -t tmpfs tmpfs "$dev"
for node in null zero urandom random console tty full ptmx; do
    touch "$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
done
mkdir "$dev/pts" "$dev/shm"
mount --bind /dev/pts "$dev/pts"
mount --bind /dev/shm "$dev/shm"
ln -s /proc/self/fd "$dev/fd"
for i in 0 1 2; do ln -s "/proc/self/fd/$i" "$dev/$(echo stdin stdout stderr | cut -d' ' -f$((i + 1)))"; done
ready=$(mktemp)
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
open(sys.argv[2], "w").write("ready")
while True:
    s.recv(65536)
' "$dev/log" "$ready" &
sink=$!
trap 'kill $sink; umount -l /dev "$dev"; rmdir "$dev"; rm -f "$ready"' EXIT
while [ ! -s "$ready" ]; do sleep 0.05; done
mount --bind "$dev" /dev
"$@"
