#!/usr/bin/env python3
"""A stand-in for the Godot 4 engine in tests (Godot 4 is not packaged for Debian 12).

Every start appends one JSON line {"argv", "pid", "secrets" (the names of key-like variables it was given)} to
$QOV_FAKE_GODOT_LOG. Then, by its arguments:
  --import                the project gets its .godot/imported folder; exit 0 (scenario "hang_import": it starts
                          a child that sleeps, logged as {"child"}, and never ends)
  --write-movie FILE      an AVI of ffmpeg's testsrc, --quit-after / --fixed-fps seconds long (scenario "movie":
                          false writes none)
  --headless ... --       an autopilot run: the scenario's "stdout" and "stderr" are printed and "exit" returned;
                          with "hang" it starts a child that sleeps (its pid logged as {"child"}) and never ends
  anything else           the player's window: stays up until it is killed
The scenario is the JSON file $QOV_FAKE_GODOT_SCENARIO (missing: an empty run that exits 0).
"""
import json
import os
import signal
import subprocess
import sys
import time


def log(record):
    path = os.environ.get("QOV_FAKE_GODOT_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")


def value_after(args, flag, default=None):
    if flag in args and args.index(flag) + 1 < len(args):
        return args[args.index(flag) + 1]
    return default


def scenario():
    path = os.environ.get("QOV_FAKE_GODOT_SCENARIO")
    if not path or not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def hang():
    child = subprocess.Popen(["sleep", "600"])
    log({"child": child.pid})
    while True:
        time.sleep(60)


def main():
    args = sys.argv[1:]
    secrets = sorted(k for k in os.environ if k.endswith(("_KEY", "_TOKEN", "_SECRET")))
    log({"argv": ["godot"] + args, "pid": os.getpid(), "secrets": secrets})
    project = value_after(args, "--path", ".")
    if "--import" in args:
        if scenario().get("hang_import"):
            hang()
        os.makedirs(os.path.join(project, ".godot", "imported"), exist_ok=True)
        return 0
    s = scenario()
    if "--write-movie" in args:
        if s.get("movie", True) is False:
            return 0
        fps = int(value_after(args, "--fixed-fps", "60"))
        frames = int(value_after(args, "--quit-after", "60"))
        movie = value_after(args, "--write-movie")
        subprocess.run(["ffmpeg", "-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc=size=160x90:rate=%d" % fps, "-t", "%.3f" % (frames / fps), "-c:v", "mjpeg",
                        movie], check=True)
        return 0
    if "--headless" in args:
        if s.get("hang"):
            hang()
        sys.stdout.write(s.get("stdout", ""))
        sys.stderr.write(s.get("stderr", ""))
        return int(s.get("exit", 0))
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
