"""How long the autosave holds up the window: a Kavirel with a large text in the scratch
editor; a key is typed, and the autosave a second or two later writes the editor (and the
notes) on the UI thread. Prints, for each editor size, how long the autosave's timer tick
took (from the measurement log, KAVIREL_BENCH_LOG) and the worst _NET_WM_PING round trip
(tests/tools/kavirel_xping) around it and away from it.

    python3 bench/autosave.py        (KAVIREL_BUILD_DIR: the build to measure; build/linux)

The files go to a temporary folder (TMPDIR); its file system is printed, as a save's fsync
costs what the disk under it costs."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kavirel_bench as bench  # noqa: E402
from kavirel_bench import MB, BenchKavirel, harness, prose  # noqa: E402

XPING = harness.BUILD / "tests" / "kavirel_xping"
ROUNDS = int(os.environ.get("BENCH_AUTOSAVE_ROUNDS", "5"))


def measure(x, size):
    k = BenchKavirel(x)
    k.storage.mkdir(parents=True)
    k.editor_file.write_bytes(prose(size, seed=7).replace(b"\n", b"\r\n"))
    k.start(wait_for_window=False)
    k.window = k.find_window(harness.CAPTION, timeout=120)
    harness.wait_until(lambda: k.pixel(2, 2) != (0, 0, 0), timeout=120, what="the window to be drawn")
    time.sleep(1)
    k.click("Memo_SzovegSzerkeszto")
    x.xdotool("key", "ctrl+End")
    time.sleep(3)  # the click and the key are no edit; nothing is pending
    ping = subprocess.Popen([str(XPING), "--window", k.window, "--timeline"], env=x.env, stdout=subprocess.PIPE,
                            text=True)
    time.sleep(1)
    saves, keys = [], []
    for _ in range(ROUNDS):
        k.mark()
        x.xdotool("key", "x")
        key = k.wait_event("key", "Memo_SzovegSzerkeszto", timeout=30)
        painted = k.wait_event("paint", "Memo_SzovegSzerkeszto", timeout=30)
        if key and painted:
            keys.append(painted - key)
        began = k.wait_event("autosave-tick", "Memo_SzovegSzerkeszto", timeout=30)
        # The tick that saves is the last one logged before "autosaved".
        ended = k.wait_event("autosaved", "Memo_SzovegSzerkeszto", timeout=30)
        if ended:
            with open(k.bench_log) as log:
                ticks = [float(line.split()[0]) for line in log if " autosave-tick " in line]
            began = max(t for t in ticks if t <= ended)
            saves.append((began, ended))
        time.sleep(1)
    ping.terminate()
    out, _ = ping.communicate(timeout=10)
    k.kill()
    k.cleanup()

    answers = []  # (answered at, round trip in seconds)
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2:
            answers.append((float(parts[0]), float(parts[1]) / 1000))
    near = [rtt for at, rtt in answers if any(b - 0.05 <= at <= e + 0.2 for b, e in saves)]
    away = [rtt for at, rtt in answers if all(not (b - 0.5 <= at <= e + 0.5) for b, e in saves)]
    durations = [e - b for b, e in saves]
    return durations, near, away, keys


def main():
    fs = subprocess.run(["df", "-T", str(bench.WORK)], capture_output=True, text=True).stdout.splitlines()[-1].split()[1]
    x = harness.XServer()
    try:
        print(f"editor text | autosave tick (median, worst of {ROUNDS}) | ping worst near a save | "
              f"ping worst elsewhere | a key until painted (median) ({fs}, load {os.getloadavg()[0]:.1f})")
        for size in (1 * MB, 5 * MB, 20 * MB):
            durations, near, away, keys = measure(x, size)
            ms = lambda v: f"{v * 1000:.0f} ms" if v is not None else "-"
            print(f"{size // MB} MB | {ms(statistics.median(durations)) if durations else '-'}, "
                  f"{ms(max(durations)) if durations else '-'} | {ms(max(near) if near else None)} | "
                  f"{ms(max(away) if away else None)} | {ms(statistics.median(keys)) if keys else '-'}")
    finally:
        x.stop()


if __name__ == "__main__":
    main()
