#!/usr/bin/env python3
"""Starts and stops the MPC Sample emulator stand-in (ostrel-emulator).

  python3 lab.py [ostrel-emulator options]   runs it in the foreground, building it first if needed
  python3 lab.py stop                        asks a running one to save its panel and stop

`stop` exits 0 once the emulator has saved and stopped (or when none is running), and 1 when it
fails or does not answer. A user with the real emulator replaces this whole folder.
"""

import os
import shutil
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, "build", "run")
PROGRAM = os.path.join(BUILD, "sim", "ostrel-emulator")
CONTROL_PORT = 5554
# Saving the panel is quick; a stop that takes longer than this has gone wrong.
STOP_TIMEOUT_SECONDS = 10


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DOSTREL_SANITIZE="],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "ostrel-emulator"], check=True)


def installed_program():
    """The ostrel-emulator installed beside this folder (<prefix>/share/ostrel/vendor/... and
    <prefix>/bin), or the one on PATH; None in a source tree, where it is built instead."""
    if os.path.exists(os.path.join(ROOT, "CMakeLists.txt")):
        return None
    beside = os.path.join(ROOT, os.pardir, os.pardir, "bin", "ostrel-emulator")
    if os.access(beside, os.X_OK):
        return os.path.normpath(beside)
    return shutil.which("ostrel-emulator")


def run(arguments):
    program = installed_program()
    if program is None:
        program = PROGRAM
        if not os.access(program, os.X_OK):
            print("lab: building ostrel-emulator in " + BUILD, flush=True)
            build()
    os.execv(program, [program, "--root", ROOT] + arguments)


def stop():
    try:
        connection = socket.create_connection(("127.0.0.1", CONTROL_PORT), timeout=1)
    except ConnectionRefusedError:
        print("lab: no emulator is running")
        return 0
    except OSError as error:
        print("lab: cannot reach the emulator: " + str(error), file=sys.stderr)
        return 1
    with connection:
        connection.settimeout(STOP_TIMEOUT_SECONDS)
        try:
            connection.sendall(b"stop\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = connection.recv(256)
                if not chunk:
                    break
                reply += chunk
        except OSError as error:
            print("lab: the emulator did not answer: " + str(error), file=sys.stderr)
            return 1
    answer = reply.decode("utf-8", "replace").strip()
    if answer == "stopped":
        print("lab: emulator saved and stopped")
        return 0
    print("lab: the emulator did not stop: " + (answer or "no answer"), file=sys.stderr)
    return 1


if __name__ == "__main__":
    if sys.argv[1:] == ["stop"]:
        sys.exit(stop())
    run(sys.argv[1:])
