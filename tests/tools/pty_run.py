#!/usr/bin/python3
"""Runs the portlog program with a pseudo-terminal where the tests need one
(Linux only). Prints the program's exit status; every wait has a timeout.

  pty_run.py serial DATA LINES OUT ERR TOOL ARGS...
      A pty pair in raw mode stands for a serial port: TOOL ARGS... --serial
      SLAVE:115200 runs with its output in OUT and ERR; DATA's bytes are
      written to the master; once OUT holds LINES lines the program gets
      SIGINT (Ctrl-C).
  pty_run.py reconnect LINK DATA1 DATA2 LINES1 LINES2 OUT ERR TOOL ARGS...
      A serial adapter that is unplugged and plugged in again: a pty pair in
      raw mode reached through the symbolic link LINK (as /dev/serial/by-id
      names are). TOOL ARGS... --serial LINK:115200 --reconnect runs; DATA1's
      bytes are written; once OUT holds LINES1 lines, the pty is closed and a
      new one made, LINK leading to it; once OUT shows "link reconnected",
      DATA2's bytes are written; once OUT holds LINES2 lines, the program
      gets SIGINT.
  pty_run.py terminal SCREEN WAIT TOOL ARGS...
      TOOL ARGS... runs with standard output and standard error on a raw pty,
      whose bytes go to SCREEN. With WAIT other than "-", the program gets
      SIGINT once the screen shows WAIT.
"""
import os
import pty
import signal
import subprocess
import sys
import time
import tty

TIMEOUT = 60


def drain(master, sink, until=None, process=None):
    """Copies the master's bytes to sink until `until` is seen (or the
    program ends); True when it was seen."""
    import select

    seen = b""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return False
            if not chunk:
                return False
            sink.write(chunk)
            seen = (seen + chunk)[-4096:]
            if until is not None and until in seen:
                return True
        elif process is not None and process.poll() is not None:
            return False
    return False


def serial(data, lines, out, err, tool):
    master, slave = pty.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    with open(out, "wb") as o, open(err, "wb") as e:
        p = subprocess.Popen(tool + ["--serial", name + ":115200"], stdin=subprocess.DEVNULL,
                             stdout=o, stderr=e)
    with open(data, "rb") as f:
        os.write(master, f.read())
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and p.poll() is None:
        with open(out, "rb") as o:
            if o.read().count(b"\n") >= lines:
                break
        time.sleep(0.02)
    p.send_signal(signal.SIGINT)
    try:
        return p.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        return "hung"


def wait_until(predicate):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def plugged(link):
    """A new pty in raw mode, LINK leading to its slave."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(os.ttyname(slave), tmp)
    os.replace(tmp, link)
    return master, slave


def reconnect(link, data1, data2, lines1, lines2, out, err, tool):
    def text():
        with open(out, "rb") as o:
            return o.read()

    master, slave = plugged(link)
    with open(out, "wb") as o, open(err, "wb") as e:
        p = subprocess.Popen(tool + ["--serial", link + ":115200", "--reconnect"],
                             stdin=subprocess.DEVNULL, stdout=o, stderr=e)
    with open(data1, "rb") as f:
        os.write(master, f.read())
    wait_until(lambda: text().count(b"\n") >= lines1)
    os.close(master)  # unplugged
    os.close(slave)
    wait_until(lambda: b"link disconnected" in text())
    master, slave = plugged(link)
    wait_until(lambda: b"link reconnected" in text())
    with open(data2, "rb") as f:
        os.write(master, f.read())
    wait_until(lambda: text().count(b"\n") >= lines2)
    p.send_signal(signal.SIGINT)
    try:
        return p.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        return "hung"


def terminal(screen, wait, tool):
    master, slave = pty.openpty()
    tty.setraw(slave)
    p = subprocess.Popen(tool, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    with open(screen, "wb") as s:
        if wait != "-" and drain(master, s, wait.encode(), p):
            p.send_signal(signal.SIGINT)
        drain(master, s, None, p)
    try:
        return p.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        return "hung"


def main(argv):
    if argv[0] == "serial":
        print(serial(argv[1], int(argv[2]), argv[3], argv[4], argv[5:]))
    elif argv[0] == "reconnect":
        print(reconnect(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6], argv[7],
                        argv[8:]))
    elif argv[0] == "terminal":
        print(terminal(argv[1], argv[2], argv[3:]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
