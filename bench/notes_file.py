"""Start-up and shut-down of the real Linux program with a large notes file.

    python3 bench/notes_file.py [--startup-only] [CASE...]

For each notes file below, a fresh copy of the program on a private Xvfb: the time from exec
until its window is on the screen (the notes are read before it shows), then the time from
the close request until the process has ended (the notes are written at shut-down), and the
peak resident memory of the whole run (VmHWM). The notes section stands at the end of each
file, so every byte must be looked at. KAVIREL_BUILD_DIR names the build to measure
(default build/linux); --startup-only kills the program once its window shows, for builds
whose shut-down would take minutes. CASE: run only the cases whose name holds it ("20 MB")."""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import CAPTION, XCLOSE_TOOL, Kavirel, XServer  # noqa: E402

MB = 1 << 20
NOTES = b"[Megjegyzes]\r\n" + b"".join(b"Edit_M%d=jegyzet %d\r\n" % (n, n) for n in range(1, 21))


def cr_only(size):
    """Short lines of another program's settings with CR-only line ends, then the notes."""
    line = b"k=v\r"
    count = size // len(line)
    return b"[Masik]\r" + line * count + NOTES.replace(b"\r\n", b"\r")


def blank_lines(size):
    """Blank lines (LF only, the most lines a size can hold), then the notes."""
    return b"[Ures]\n" + b"\n" * size + NOTES


CASES = [
    ("20 MB, CR-only line ends", lambda: cr_only(20 * MB)),
    ("100 MB of blank lines", lambda: blank_lines(100 * MB)),
]


def peak_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def measure(x, name, make, startup_only):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-bench-notes-"))
    app = Kavirel(x, folder)
    try:
        app.notes_file.write_bytes(make())
        size = app.notes_file.stat().st_size
        started = time.monotonic()
        app.start(wait_for_window=False)
        pid = app.process.pid
        peak = 0
        while not app.windows_named(CAPTION):
            peak = max(peak, peak_kb(pid) or 0)
            if app.process.poll() is not None:
                raise RuntimeError(f"{name}: the program ended with {app.process.returncode}")
            time.sleep(0.05)
        shown = time.monotonic() - started
        peak = max(peak, peak_kb(pid) or 0)
        closed = None
        if startup_only:
            app.kill()
        else:
            window = app.windows_named(CAPTION)[0]
            started = time.monotonic()
            subprocess.run([str(XCLOSE_TOOL), window], env=x.env, check=True)
            while app.process.poll() is None:
                peak = max(peak, peak_kb(pid) or 0)
                time.sleep(0.05)
            closed = time.monotonic() - started
        shut = "-" if closed is None else f"{closed:.2f} s"
        print(f"| {name} ({size / MB:.0f} MB) | {shown:.2f} s | {shut} | {peak / 1024:.0f} MB |", flush=True)
    finally:
        app.kill()
        subprocess.run(["rm", "-rf", str(folder)], check=False)


def main():
    startup_only = "--startup-only" in sys.argv[1:]
    wanted = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    x = XServer()
    try:
        print("| notes file | start-up until the window shows | shut-down | peak resident memory |")
        print("|---|---|---|---|")
        for name, make in CASES:
            if not wanted or any(w in name for w in wanted):
                measure(x, name, make, startup_only)
    finally:
        x.stop()


if __name__ == "__main__":
    main()
