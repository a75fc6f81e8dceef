#!/usr/bin/python3
"""Holds the package's instance socket name, in one of the ways that hide the socket's holder.

Usage: hold_instance_name.py WAY READY [ARG]
  plain          the process holds the bound socket
  in_flight      the socket is sent over a socket pair and closed: no process holds it
  zombie_leader  a thread holds it after the thread group's leader exited (its /proc/PID/fd is empty)
  exec ARG       the process executes the program ARG with the socket inherited (a set-user-id one)
  forged_line    also binds a second socket whose name adds a line to the kernel's text table that
                 names the socket of inode ARG under the instance name
  run_names ARG  holds, instead, names a run of process id ARG could bind as its own: the
                 instance name, "/", ARG, and that with ".1" to ".15" after it
READY is created once the name is held (for exec: just before the exec).
"""
import ctypes
import os
import socket
import sys
import threading
import time

NAME = b"Global\\VK_QBX_43654888-901F-4DA1-BAF0-5F3CA4EAB806"
HOLD_SECONDS = 120
# The numbered names a run could fall back to when its process id's name is taken.
RUN_NAME_SUFFIXES = 16
# The exit of one thread (not of the group), by architecture.
SYS_EXIT = {"x86_64": 60, "aarch64": 93}


def bound(name):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(b"\0" + name)
    return s


def ready(path):
    with open(path, "w"):
        pass


def main():
    way, ready_path = sys.argv[1], sys.argv[2]
    if way == "run_names":
        base = NAME + b"/" + sys.argv[3].encode()
        held = [bound(base)] + [bound(base + b"." + str(n).encode()) for n in range(1, RUN_NAME_SUFFIXES)]
        ready(ready_path)
        time.sleep(HOLD_SECONDS)
        return
    held = bound(NAME)
    if way == "in_flight":
        a, b = socket.socketpair()
        socket.send_fds(a, [b"x"], [held.fileno()])
        held.close()
    elif way == "exec":
        os.set_inheritable(held.fileno(), True)
        ready(ready_path)
        os.execv(sys.argv[3], [sys.argv[3], str(HOLD_SECONDS)])
    elif way == "forged_line":
        # Fields of a table line: Num RefCount Protocol Flags Type St Inode Path.
        forged = b"x\n0: 2 0 10000 1 1 " + sys.argv[3].encode() + b" @" + NAME
        second = bound(forged)
    elif way == "zombie_leader":
        threading.Thread(target=time.sleep, args=(HOLD_SECONDS,)).start()
        ready(ready_path)
        libc = ctypes.CDLL(None, use_errno=True)
        libc.syscall(SYS_EXIT[os.uname().machine], 0)
    ready(ready_path)
    time.sleep(HOLD_SECONDS)


main()
