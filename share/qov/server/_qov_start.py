"""Start the Qov local server host.

Run with no arguments in this folder (python3 _qov_start.py). It replaces this Python process with the qov-server
program for this platform, so the server keeps this process's id, its environment (HOST, QOV_PORT, QOV_HOME,
QOV_VERSION, QOV_SERVER_OWNER) and its standard output and error.

Where the program is looked for, in order:
  QOV_SERVER_BIN                         when set (a developer's own build)
  bin/<os>-<arch>/qov-server             beside this file, in a release archive
  ../../../bin/qov-server                the build and install trees (<prefix>/share/qov/server -> <prefix>/bin)
"""

import os
import platform
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def platform_dir():
    system = {"darwin": "darwin", "linux": "linux"}.get(sys.platform, sys.platform)
    if system.startswith("linux"):
        system = "linux"
    machine = platform.machine().lower()
    arch = {"x86_64": "amd64", "amd64": "amd64", "aarch64": "arm64", "arm64": "arm64"}.get(machine, machine)
    return system + "-" + arch


def candidates():
    own = os.environ.get("QOV_SERVER_BIN", "")
    if own:
        yield own
    yield os.path.join(HERE, "bin", platform_dir(), "qov-server")
    yield os.path.normpath(os.path.join(HERE, "..", "..", "..", "bin", "qov-server"))


def find_host():
    for path in candidates():
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def main():
    path = find_host()
    if path is None:
        tried = ", ".join(candidates())
        sys.stderr.write("qov: the server program for %s was not found (tried %s)\n" % (platform_dir(), tried))
        return 1
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(path, [path, "serve"])
    return 1  # not reached


if __name__ == "__main__":
    sys.exit(main())
