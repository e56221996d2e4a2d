"""A 127.0.0.N for a peer test, reserved as the C++ LoopbackHost() does (the same lock folder).
Exits 77 (a skip) without the right to bind port 80."""

import fcntl
import os
import random
import socket
import sys

_locks = []


def loopback_host():
    os.makedirs("/tmp/mxtest-hosts", mode=0o1777, exist_ok=True)
    for _ in range(500):
        n = random.randint(10, 250)
        f = open("/tmp/mxtest-hosts/%d" % n, "a")
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            f.close()
            continue
        host = "127.0.0.%d" % n
        try:
            for port in (80, 1935, 1940, 8090):
                with socket.socket() as s:
                    s.bind((host, port))
        except PermissionError:
            print("live peers need the right to bind port 80 on 127.0.0.N")
            sys.exit(77)
        except OSError:
            f.close()
            continue
        _locks.append(f)  # held until exit
        return host
    sys.exit("no loopback host free")
