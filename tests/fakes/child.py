#!/usr/bin/python3
"""A child for the process-runner tests: runs its arguments as actions, in order.

  out:N          write N bytes "o" to standard output
  err:N          write N bytes "e" to standard error
  hex:HEX        write the bytes HEX to standard output
  echo-stdin     copy standard input to standard output
  count-stdin    read standard input to its end and print how many bytes came
  env:NAME       print "NAME=value" or "NAME unset"
  pwd            print the working folder
  grandchild:F   start a grandchild that holds the inherited pipes and sleeps until killed,
                 then write its pid and a line feed to the file or FIFO F
  notify:F       write this process's pid and a line feed to the file or FIFO F
  wait:F         read one line from the file or FIFO F
  sleep          sleep until killed
  signal:N       send signal N to this process
  exit:N         exit with status N (the default end is status 0)
"""
import os
import stat
import signal
import sys


def write_all(fd, data):
    while data:
        written = os.write(fd, data)
        data = data[written:]


def tell(path, pid):
    """Reports a pid: one write to a FIFO, or a file that appears whole (renamed into place)."""
    if os.path.exists(path) and stat.S_ISFIFO(os.stat(path).st_mode):
        with open(path, "w") as report:
            report.write(f"{pid}\n")
        return
    with open(path + ".new", "w") as report:
        report.write(f"{pid}\n")
    os.replace(path + ".new", path)


def sleep_forever():
    while True:
        signal.pause()


def main(actions):
    for action in actions:
        name, _, value = action.partition(":")
        if name == "out":
            write_all(1, b"o" * int(value))
        elif name == "err":
            write_all(2, b"e" * int(value))
        elif name == "hex":
            write_all(1, bytes.fromhex(value))
        elif name == "echo-stdin":
            while chunk := os.read(0, 65536):
                write_all(1, chunk)
        elif name == "count-stdin":
            total = 0
            while chunk := os.read(0, 65536):
                total += len(chunk)
            write_all(1, f"{total}\n".encode())
        elif name == "env":
            found = os.environ.get(value)
            write_all(1, (f"{value}={found}\n" if found is not None else f"{value} unset\n").encode())
        elif name == "pwd":
            write_all(1, (os.getcwd() + "\n").encode())
        elif name == "grandchild":
            pid = os.fork()
            if pid == 0:
                sleep_forever()
            tell(value, pid)
        elif name == "notify":
            tell(value, os.getpid())
        elif name == "wait":
            with open(value) as source:
                source.readline()
        elif name == "sleep":
            sleep_forever()
        elif name == "signal":
            os.kill(os.getpid(), int(value))
            sleep_forever()
        elif name == "exit":
            sys.exit(int(value))
        else:
            sys.exit(f"child.py: unknown action {action}")


if __name__ == "__main__":
    main(sys.argv[1:])
