"""Kavirel's Linux build beside CopyQ on a private Xvfb: idle cost, change latency, start-up,
large texts, the scratch editor, Ctrl+T, and how long the window leaves the user waiting while
it shows texts that fonts and text layout handle badly, and while clipboard owners trickle,
stall, stay silent or offer gigabytes. Prints one table; run through bench/run.sh.

How the figures are observed:
- "shown": Kavirel started with KAVIREL_BENCH_LOG=path appends a CLOCK_MONOTONIC timestamp
  when a text box has been given a new text ("set") and when that text has been painted
  ("shown"), and when the editor gets a key press ("key") and paints ("paint"). Python's
  time.monotonic() reads the same clock, so times are compared directly.
- start-up: bench/tools/xmapwatch reports the moment the X server maps the top-level window.
- CPU: utime+stime(+children) from /proc, the whole process tree; memory from /proc status.
- bytes transferred: tests/tools/kavirel_xowner serves the text and counts what it hands out.
- pauses: tests/tools/kavirel_xping sends _NET_WM_PING to the window again and again; Qt
  answers from its event loop, so the longest round trip is the longest time the window did
  not answer (a ping still unanswered at the end counts with its age). The log's "end" event
  says that a text box has painted its last line.
"""

import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import harness  # noqa: E402  (the end-to-end tests' X server and program driver)

IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "30"))
PARTS = set(os.environ.get("BENCH_PARTS", "startup,kavirel,texts,slots,copyq,owners,wayland").split(","))
LATENCY_RUNS = int(os.environ.get("BENCH_LATENCY_RUNS", "50"))
STARTS = int(os.environ.get("BENCH_STARTS", "5"))
SHOW_TIMEOUT = float(os.environ.get("BENCH_SHOW_TIMEOUT", "60"))
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
MB = 1 << 20

WORK = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-bench-"))
XMAPWATCH = WORK / "xmapwatch"
XOWNER = harness.BUILD / "tests" / "kavirel_xowner"
XPING = harness.BUILD / "tests" / "kavirel_xping"


# ---- texts ---------------------------------------------------------------------------------

def prose(size, seed=1):
    """Text as people copy it: words, spaces and a line break now and then (UTF-8, with ő)."""
    words = [b"alma", b"k\xc3\xb6rte", b"sz\xc5\x91l\xc5\x91", b"clipboard", b"text", b"kavirel", b"12345",
             b"lorem", b"ipsum", b"dolor"]
    out = bytearray()
    i = seed
    while len(out) < size:
        line = b" ".join(words[(i * 7 + k * 3) % len(words)] for k in range(12))
        out += line + b"\n"
        i += 1
    return bytes(out[:size - 1] + b".")


def one_line(size):
    """One line without a space: a long URL, a base64 blob."""
    return (b"abcdefghijklmnopqrstuvwxyz0123456789" * (size // 36 + 1))[:size]


def text_file(name, data):
    path = WORK / name
    path.write_bytes(data)
    return path


# ---- processes -----------------------------------------------------------------------------

def proc_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is field 3 (state): utime is field 14, cstime field 17, ppid field 4.
    return int(fields[1]), sum(int(v) for v in fields[11:15])


def tree(root):
    """root and every live descendant."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                ppid, _ = proc_stat(int(entry))
            except (OSError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_seconds(pids):
    """CPU time of the processes and of their waited-for children. The scheduler's own count
    (schedstat, nanoseconds) is used for the live threads: clock ticks of 10 ms are too coarse
    for a program that should use a tenth of a percent."""
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[13]) + int(fields[14])) / CLK_TCK  # cutime, cstime
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0]) / 1e9
        except (OSError, IndexError, ValueError):
            pass
    return total


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def rss_mb(pids):
    return sum(status_kb(pid, "VmRSS") for pid in pids) / 1024


def stop_process(proc, timeout=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def kill_pids(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


class MapWatch:
    """Top-level windows mapped on the display, with the time the server reported them."""

    def __init__(self, x):
        self.proc = subprocess.Popen([str(XMAPWATCH)], env=x.env, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def wait_for(self, name_part, after, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            stamp, _, size, *name = line.split(" ", 3)
            width, height = (int(v) for v in size.split("x"))
            if float(stamp) >= after and width > 10 and height > 10 and name_part in " ".join(name):
                return float(stamp)
        raise AssertionError(f"no window {name_part!r} mapped")

    def stop(self):
        stop_process(self.proc)


class Pings:
    """kavirel_xping against the window from now until stop(): each answer with its time, so
    that the longest pause can be had for any stretch of the run."""

    def __init__(self, x):
        self.proc = subprocess.Popen([str(XPING), "--name", harness.CAPTION, "--timeline"], env=x.env,
                                     stdout=subprocess.PIPE, text=True)
        self.started = time.monotonic()
        self.answers = []  # (sent, answered) in CLOCK_MONOTONIC seconds
        self.pending_ms = 0.0

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=600)
        for line in out.splitlines():
            fields = line.split()
            if fields and fields[0] == "pings":
                self.pending_ms = float(fields[fields.index("pending_ms") + 1])
            elif len(fields) == 2:
                answered, rtt = float(fields[0]), float(fields[1]) / 1000
                self.answers.append((answered - rtt, answered))
        return self

    def worst_ms(self, sent_after=None):
        """The longest round trip (of the pings sent after sent_after, when given); a ping still
        unanswered at the end counts with its age."""
        start = self.started if sent_after is None else sent_after
        trips = [answered - sent for sent, answered in self.answers if sent >= start]
        return max(trips + [self.pending_ms / 1000]) * 1000


# ---- Kavirel -------------------------------------------------------------------------------

class BenchKavirel(harness.Kavirel):
    """The program with its measurement log switched on."""

    def __init__(self, x, **kw):
        super().__init__(x, **kw)
        self.bench_log = self.folder / "bench.log"
        self.bench_log.touch()
        self.offset = 0

    def start(self, wait_for_window=True):
        saved = self.x.env
        self.x.env = dict(saved, KAVIREL_BENCH_LOG=str(self.bench_log))
        try:
            return super().start(wait_for_window)
        finally:
            self.x.env = saved

    def mark(self):
        """Events before now are not waited for."""
        self.offset = self.bench_log.stat().st_size

    def wait_event(self, event, control, size=None, timeout=SHOW_TIMEOUT):
        deadline = time.monotonic() + timeout
        with open(self.bench_log) as f:
            f.seek(self.offset)
            pending = ""
            while True:
                chunk = f.read()
                pending += chunk
                while "\n" in pending:
                    line, pending = pending.split("\n", 1)
                    self.offset += len(line) + 1
                    stamp, what, name, nbytes = line.split()
                    if what == event and name == control and (size is None or int(nbytes) == size):
                        return float(stamp)
                if time.monotonic() > deadline:
                    return None
                if not chunk:
                    time.sleep(0.002)

    def view_shown(self, size, timeout=SHOW_TIMEOUT):
        return self.wait_event("shown", "Memo_Vagolap", size, timeout)

    def pids(self):
        return tree(self.process.pid)


def median_worst(values):
    return f"median {statistics.median(values) * 1000:.0f} ms, worst {max(values) * 1000:.0f} ms"


def ms(value):
    return f"{value * 1000:.0f} ms" if value is not None else f"> {SHOW_TIMEOUT:.0f} s (gave up)"


# ---- the figures ---------------------------------------------------------------------------

def start_up_kavirel(x, watch):
    times = []
    for run in range(STARTS + 1):  # the first start warms the caches and is not counted
        k = BenchKavirel(x)
        t0 = time.monotonic()
        k.start(wait_for_window=False)
        mapped = watch.wait_for(harness.CAPTION, t0)
        if run:
            times.append(mapped - t0)
        k.window = k.find_window(harness.CAPTION)
        k.wait_until_drawn()
        time.sleep(2)
        rss = rss_mb(k.pids())
        k.close()
        k.cleanup()
    return times, rss


class CopyQ:
    def __init__(self, x):
        self.home = WORK / f"copyq-home-{time.monotonic_ns()}"
        self.home.mkdir()
        runtime = self.home / "run"
        runtime.mkdir(mode=0o700)
        self.env = dict(x.env, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / "config"),
                        XDG_DATA_HOME=str(self.home / "data"), XDG_CACHE_HOME=str(self.home / "cache"),
                        XDG_RUNTIME_DIR=str(runtime))
        self.display = x.display

    def start(self):
        subprocess.Popen(["copyq", "--start-server", "show"], env=self.env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).wait(timeout=60)

    def pids(self):
        """The server detaches itself: find CopyQ's processes by the X display they use."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    cmd = f.read().split(b"\0")[0]
                if not cmd.endswith(b"copyq"):
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    env = f.read().split(b"\0")
                with open(f"/proc/{entry}/stat") as f:
                    zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
                if f"HOME={self.home}".encode() in env and not zombie:
                    found.append(int(entry))
            except (OSError, IndexError):
                continue
        return found

    def stop(self):
        subprocess.run(["copyq", "exit"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30, check=False)
        deadline = time.monotonic() + 5
        while self.pids() and time.monotonic() < deadline:
            time.sleep(0.1)
        kill_pids(self.pids())


def start_up_copyq(x, watch):
    times = []
    for run in range(STARTS + 1):
        c = CopyQ(x)
        t0 = time.monotonic()
        proc = subprocess.Popen(["copyq", "--start-server", "show"], env=c.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        mapped = watch.wait_for("CopyQ", t0)
        proc.wait(timeout=30)
        if run:
            times.append(mapped - t0)
        time.sleep(2)
        rss = rss_mb(c.pids())
        c.stop()
    return times, rss


def idle(x, pids_of, size, wait_read):
    """xclip owns a text: CPU of the program and of xclip over the idle time; then the counting
    owner serves the same text for as long: the bytes it hands out, first read included."""
    data = prose(size, seed=size)
    xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i",
                              str(text_file(f"idle-xclip-{size}.txt", data))],
                             env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x.helpers.append(xclip)
    wait_read(len(data))
    time.sleep(1)
    pids = pids_of()
    c0, o0 = cpu_seconds(pids), cpu_seconds([xclip.pid])
    time.sleep(IDLE_SECONDS)
    c1, o1 = cpu_seconds(pids), cpu_seconds([xclip.pid])
    stop_process(xclip)

    data2 = prose(size, seed=size + 1)
    path = text_file(f"idle-{size}.txt", data2)
    owner = subprocess.Popen([str(XOWNER), "--file", f"UTF8_STRING={path}", "--file", f"STRING={path}",
                              "--file", f"TEXT={path}", "--file", f"text/plain;charset=utf-8={path}"],
                             env=x.env, stdout=subprocess.PIPE, text=True)
    assert owner.stdout.readline().strip() == "ready"
    wait_read(len(data2))
    time.sleep(IDLE_SECONDS)
    owner.send_signal(signal.SIGTERM)
    served = owner.stdout.read().strip()
    owner.wait()
    served_bytes = int(served.split()[1])
    return (c1 - c0) / IDLE_SECONDS * 100, (o1 - o0) / IDLE_SECONDS * 100, served_bytes / len(data2)


def kavirel_figures(x, rows):
    k = BenchKavirel(x).start()
    k.mark()

    def wait_read(n):
        k.view_shown(n + 2)

    small = idle(x, k.pids, 1024, wait_read)
    large = idle(x, k.pids, 10 * MB, wait_read)
    rows["idle10"]["Kavirel"] = f"{large[0]:.3f} % (xclip {large[1]:.3f} %), {large[2]:.1f} reads"
    rows["idle1"]["Kavirel"] = f"{small[0]:.3f} % (xclip {small[1]:.3f} %), {small[2]:.1f} reads"

    # Change latency: t0 just before xclip is started, so its own start-up counts against us.
    latencies = []
    for n in range(LATENCY_RUNS):
        data = f"change {n} {time.monotonic_ns()}".encode()
        k.mark()
        t0 = time.monotonic()
        proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=x.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(data)
        proc.stdin.close()
        x.helpers.append(proc)
        shown = k.view_shown(len(data) + 2, timeout=5)
        latencies.append(shown - t0 if shown else 5.0)
        time.sleep(0.037 * (n % 3))  # so the starts do not stay in step with the 100 ms timer
    rows["latency"]["Kavirel"] = median_worst(latencies)
    for proc in x.helpers:
        stop_process(proc)
    x.helpers.clear()

    # 20 MB: until the view shows it, M1, R1, and the peak resident memory meanwhile, in a
    # fresh copy of the program so that "idle" is its own idle figure.
    k.kill()
    k.cleanup()
    k = BenchKavirel(x).start()
    k.mark()
    time.sleep(2)
    idle_rss = rss_mb([k.process.pid])
    with open(f"/proc/{k.process.pid}/clear_refs", "w") as f:
        f.write("5")  # resets the peak resident size (VmHWM)
    big = prose(20 * MB, seed=20)
    big_path = text_file("big.txt", big)
    k.mark()
    t0 = time.monotonic()
    proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", str(big_path)], env=x.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x.helpers.append(proc)
    shown = k.view_shown(len(big) + 2)
    rows["big_show"]["Kavirel"] = ms(shown - t0 if shown else None)

    wait_state = lambda: harness.wait_until(lambda: k.indicator() == harness.LIME, timeout=10, what="green")
    wait_state()
    t0 = time.monotonic()
    k.click("Button_M1")
    slot = k.slot_file(1)
    harness.wait_until(lambda: slot.exists() and slot.stat().st_size == len(big) + 2, timeout=SHOW_TIMEOUT,
                       interval=0.002, what="slot file")
    rows["big_m1"]["Kavirel"] = ms(time.monotonic() - t0)
    harness.wait_until(lambda: k.indicator() == harness.WHITE, timeout=30, what="white after M1")

    k.mark()
    k.click("Button_Torles")
    k.view_shown(2, timeout=30)
    k.mark()
    t0 = time.monotonic()
    k.click("Button_R1")
    shown = k.view_shown(len(big.replace(b"\n", b"\r\n")) + 2)
    rows["big_r1"]["Kavirel"] = ms(shown - t0 if shown else None)
    time.sleep(0.5)
    peak = status_kb(k.process.pid, "VmHWM") / 1024
    rows["big_peak"]["Kavirel"] = (f"{peak - idle_rss:.0f} MB above idle ({(peak - idle_rss) / 20:.1f} x text; "
                                   f"idle {idle_rss:.0f} MB, peak {peak:.0f} MB)")
    for proc in x.helpers:
        stop_process(proc)
    x.helpers.clear()

    # Ctrl+T on a 1 MB formatted clipboard: until Kavirel holds the plain text (the formatted
    # owner loses the clipboard at that moment and ends).
    html = b"<html><body><p>" + prose(MB, seed=3).replace(b"\n", b"</p>\n<p>") + b"</p></body></html>"
    plain = prose(MB, seed=3)
    times = []
    for n in range(5):
        owner = subprocess.Popen([str(XOWNER), "--file", f"text/html={text_file('f.html', html)}",
                                  "--file", f"UTF8_STRING={text_file('f.txt', plain[:-1] + bytes([48 + n]))}"],
                                 env=x.env, stdout=subprocess.PIPE, text=True)
        assert owner.stdout.readline().strip() == "ready"
        k.mark()
        k.view_shown(len(plain) + 2, timeout=30)
        t0 = time.monotonic()
        x.xdotool("key", "ctrl+t")
        owner.wait(timeout=30)
        times.append(time.monotonic() - t0)
        owner.stdout.read()
        if "text/html" in x.targets():
            times[-1] = float("nan")
    rows["ctrlt"]["Kavirel"] = median_worst(times) + " (xdotool's start included)"

    # Long lines without spaces: until the view shows them, and whether it answers meanwhile.
    for size, key in ((300 * 1024, "line300k"), (3 * MB, "line3m")):
        k.mark()
        t0 = time.monotonic()
        proc = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-i", str(text_file(f"{key}.txt", one_line(size)))],
            env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x.helpers.append(proc)
        shown = k.view_shown(size + 2)
        rows[key]["Kavirel"] = ms(shown - t0 if shown else None)
        if not shown:
            break
    k.kill()
    k.cleanup()

    # The scratch editor with 5 MB: a key press until the editor has painted it. The long line
    # must not stay on the clipboard, or the new copy would show it first.
    for proc in x.helpers:
        stop_process(proc)
    x.helpers.clear()
    k = BenchKavirel(x)
    k.storage.mkdir(parents=True)
    k.editor_file.write_bytes(prose(5 * MB, seed=5).replace(b"\n", b"\r\n"))
    t0 = time.monotonic()
    k.start(wait_for_window=False)
    k.window = k.find_window(harness.CAPTION, timeout=SHOW_TIMEOUT)
    harness.wait_until(lambda: k.pixel(2, 2) != (0, 0, 0), timeout=SHOW_TIMEOUT, what="the window to be drawn")
    rows["editor_start"]["Kavirel"] = ms(time.monotonic() - t0)
    time.sleep(1)
    k.click("Memo_SzovegSzerkeszto")
    time.sleep(0.5)
    from_key, from_xdotool = [], []
    for n in range(10):
        k.mark()
        t0 = time.monotonic()
        x.xdotool("key", "x")
        key = k.wait_event("key", "Memo_SzovegSzerkeszto", timeout=10)
        painted = k.wait_event("paint", "Memo_SzovegSzerkeszto", timeout=10)
        if key and painted:
            from_key.append(painted - key)
            from_xdotool.append(painted - t0)
        time.sleep(0.1)
    rows["editor"]["Kavirel"] = (f"{median_worst(from_key)} from the key event; "
                                 f"{median_worst(from_xdotool)} with xdotool's start")
    k.kill()
    k.cleanup()


def worst(value_ms):
    return f"{value_ms:.0f} ms"


def pathological_figures(x, rows, titles):
    """For each text: from just before xclip offers it until the view shows it and, after End,
    its last line; the worst pause of the window over that stretch. Then 20 MB of empty lines
    moved into the scratch editor, until the editor shows it and, after Ctrl+End, its end."""
    from test_pathological_texts import BODIES  # noqa: E402  (the end-to-end tests' texts)
    k = BenchKavirel(x).start()
    for n, (name, body) in enumerate(BODIES.items()):
        key = f"text{n}"
        titles[key] = (f"1 MB of {name}: worst pause until shown and at its end", "< 100 ms")
        k.mark()
        pings = Pings(x)
        t0 = time.monotonic()
        proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", str(text_file(f"{key}.txt", body))],
                                env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x.helpers.append(proc)
        shown = k.view_shown(len(body) + 2)
        if shown:
            k.click("Memo_Vagolap")
            x.press(k.window, "End")
            end = k.wait_event("end", "Memo_Vagolap")
        pings.stop()
        if not shown or not end:
            rows[key]["Kavirel"] = f"{worst(pings.worst_ms())} (not {'shown' if not shown else 'at its end'} " \
                                   f"after {SHOW_TIMEOUT:.0f} s)"
        else:
            rows[key]["Kavirel"] = f"{worst(pings.worst_ms())} (shown at {ms(shown - t0)}, at its end at {ms(end - t0)})"
        k.mark()
        k.click("Button_Torles")
        k.view_shown(2, timeout=SHOW_TIMEOUT)

    key = "editor_fill"
    titles[key] = ("20 MB of empty lines, \"Vágólap ---> Szöveg szerkesztő\": worst pause until the editor shows "
                   "it and its end (from the click; from the moment the editor is given the text)", "< 100 ms")
    empty = b"\r\n" * (10 * MB)
    k.mark()
    proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", str(text_file("empty.txt", empty))],
                            env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x.helpers.append(proc)
    if not k.view_shown(len(empty) + 2):
        rows[key]["Kavirel"] = f"the view did not show the text in {SHOW_TIMEOUT:.0f} s"
    else:
        time.sleep(1)
        k.mark()
        pings = Pings(x)
        t0 = time.monotonic()
        k.click("Button_VagolapToSzovegSzerk")
        set_at = k.wait_event("set", "Memo_SzovegSzerkeszto")
        shown = k.wait_event("shown", "Memo_SzovegSzerkeszto", len(empty) + 2)
        end = None
        if shown:
            k.click("Memo_SzovegSzerkeszto")
            x.press(k.window, "ctrl+End")
            end = k.wait_event("end", "Memo_SzovegSzerkeszto")
        pings.stop()
        if not (set_at and shown and end):
            rows[key]["Kavirel"] = f"{worst(pings.worst_ms())} (not done after {SHOW_TIMEOUT:.0f} s)"
        else:
            rows[key]["Kavirel"] = (f"{worst(pings.worst_ms())}; {worst(pings.worst_ms(sent_after=set_at))} "
                                    f"(shown at {ms(shown - t0)}, at its end at {ms(end - t0)})")
    for proc in x.helpers:
        stop_process(proc)
    x.helpers.clear()
    k.kill()
    k.cleanup()


def copyq_figures(x, rows):
    c = CopyQ(x)
    c.start()
    time.sleep(2)

    def wait_read(n):
        time.sleep(3)  # CopyQ shows no signal of its own; give it time to take the text in

    small = idle(x, c.pids, 1024, wait_read)
    large = idle(x, c.pids, 10 * MB, wait_read)
    rows["idle10"]["CopyQ"] = f"{large[0]:.3f} % (xclip {large[1]:.3f} %), {large[2]:.1f} reads"
    rows["idle1"]["CopyQ"] = f"{small[0]:.3f} % (xclip {small[1]:.3f} %), {small[2]:.1f} reads"
    c.stop()


# Owners that make a reader wait: options of kavirel_xowner, how long the window is pinged,
# the size of the text to wait for in the view (None: it never shows), and whether the peak
# resident memory is a figure of the row.
OWNER_CASES = [
    ("own_plain", ["UTF8_STRING=an ordinary owner"], 20, None, False),
    ("own_trickle", ["--incr", "--chunk", "65536", "--every", "200", "--generate", "UTF8_STRING=2M"], 20, 2 * MB,
     False),
    ("own_silent", ["--silent", "UTF8_STRING=soha"], 10, None, False),
    ("own_stall", ["--incr", "--chunk", "65536", "--stall-after", "512K", "--generate", "UTF8_STRING=2M"], 10, None,
     False),
    ("own_1g", ["--incr", "--chunk", "262144", "--generate", "UTF8_STRING=1G"], 20, None, False),
    ("own_3g", ["--incr", "--chunk", "262144", "--generate", "UTF8_STRING=3G"], 45, None, True),
    ("own_3g_open", ["--incr", "--chunk", "262144", "--announce", "0", "--generate", "UTF8_STRING=3G"], 45, None,
     True),
]


def owner_figures(x, rows):
    """The window's longest pause while an owner trickles, stalls, stays silent or offers
    gigabytes; between the cases a small text shows that the program has caught up."""
    k = BenchKavirel(x).start()
    k.mark()
    time.sleep(2)
    idle_rss = rss_mb([k.process.pid])
    for n, (key, options, seconds, shown_size, memory) in enumerate(OWNER_CASES):
        with open(f"/proc/{k.process.pid}/clear_refs", "w") as f:
            f.write("5")  # resets the peak resident size (VmHWM)
        pings = Pings(x)
        time.sleep(0.5)
        k.mark()
        t0 = time.monotonic()
        owner = subprocess.Popen([str(XOWNER)] + options, env=x.env, stdout=subprocess.PIPE, text=True)
        assert owner.stdout.readline().strip() == "ready"
        shown = k.view_shown(shown_size + 2, timeout=seconds) if shown_size else None
        time.sleep(max(0.0, pings.started + seconds - time.monotonic()))
        pings.stop()
        median = statistics.median(answered - sent for sent, answered in pings.answers) * 1000
        figure = f"worst {worst(pings.worst_ms())}, median {median:.1f} ms"
        if shown_size:
            figure += f"; shown after {shown - t0:.1f} s" if shown else "; not shown in time"
        if memory:
            peak = status_kb(k.process.pid, "VmHWM") / 1024
            figure += f"; peak {peak - idle_rss:.0f} MB above idle"
        rows[key]["Kavirel"] = figure
        stop_process(owner)
        # Caught up: a new small text shows (a program still busy with the offer shows it late).
        data = f"owner case {n} over".encode()
        k.mark()
        proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=x.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(data)
        proc.stdin.close()
        x.helpers.append(proc)
        if not k.view_shown(len(data) + 2, timeout=600):
            break
    for proc in x.helpers:
        stop_process(proc)
    x.helpers.clear()
    k.kill()
    k.cleanup()


def slot_figures(x, rows, titles):
    """A slot file of 100 MB: R3 until the view shows it, and M4 of a 100 MB clipboard text until
    the file is written; the worst pause of the window over each stretch."""
    size = 100 * MB
    titles["slot_r"] = ("100 MB slot file: R3 until the view shows it; worst pause meanwhile", "< 100 ms")
    titles["slot_m"] = ("100 MB text: M4 until the slot file is written; worst pause meanwhile", "< 100 ms")
    rows.update(slot_r={}, slot_m={})
    k = BenchKavirel(x)
    body = prose(size, seed=3).replace(b"\n", b"\r\n")[:size]
    k.storage.mkdir(exist_ok=True)
    k.slot_file(3).write_bytes(body)
    k.start()
    k.mark()
    pings = Pings(x)
    t0 = time.monotonic()
    k.click("Button_R3")
    shown = k.view_shown(len(body), timeout=SHOW_TIMEOUT)
    pings.stop()
    rows["slot_r"]["Kavirel"] = f"{ms(shown - t0 if shown else None)}; worst pause {worst(pings.worst_ms())}"

    other = prose(size, seed=4)
    k.mark()
    proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", str(text_file("slot.txt", other))],
                            env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x.helpers.append(proc)
    k.view_shown(len(other) + 2, timeout=SHOW_TIMEOUT)
    harness.wait_until(lambda: k.indicator() == harness.LIME, timeout=30, what="green")
    pings = Pings(x)
    t0 = time.monotonic()
    k.click("Button_M4")
    slot = k.slot_file(4)
    harness.wait_until(lambda: slot.exists() and slot.stat().st_size == len(other) + 2, timeout=SHOW_TIMEOUT,
                       interval=0.002, what="slot file 4")
    done = time.monotonic()
    pings.stop()
    rows["slot_m"]["Kavirel"] = f"{ms(done - t0)}; worst pause {worst(pings.worst_ms())}"
    k.kill()
    k.cleanup()
    for proc in x.helpers:
        stop_process(proc)
    x.helpers.clear()


def wayland_figures(rows, titles):
    """On the real desktops, headless, as tests/e2e/desktop.py runs them: on sway, the window's
    longest pause while a Wayland program (wl-copy) offers a 20 MB text, until the view shows it;
    on sway and on KWin, from Ctrl+T pressed on the seat's keyboard (sway: its binding to
    "Kavirel --convert"; KWin: kglobalaccel and the portal) while a Wayland window has the focus,
    until the plain text is on the Wayland clipboard (wl-paste --watch runs date at each change)."""
    import desktop  # noqa: E402  (the end-to-end tests' Wayland desktops)
    titles["wl_big"] = ("sway: a Wayland program offers 20 MB: longest pause (until 1.5 s after it is shown); "
                        "when the view shows it", "< 100 ms")
    titles["wl_ctrlt_sway"] = ("sway: Ctrl+T (its binding to --convert), Wayland window focused, until the plain "
                               "text is on the Wayland clipboard (5 runs)", "< 300 ms")
    titles["wl_ctrlt_kwin"] = ("KWin: Ctrl+T (portal), Wayland window focused, until the plain text is on the "
                               "Wayland clipboard (5 runs)", "< 200 ms")
    rows.update(wl_big={}, wl_ctrlt_sway={}, wl_ctrlt_kwin={})
    for name, session_class in (("sway", desktop.Sway), ("kwin", desktop.KWin)):
        session = session_class()
        k = None
        try:
            copier = desktop.Copier(session)
            k = BenchKavirel(session.x)
            session.prepare(k)
            k.start(wait_for_window=False)
            k.window = k.find_window(harness.CAPTION, timeout=30)
            if name == "kwin":
                harness.wait_until(lambda: session.shortcut_components(), timeout=60, interval=0.5,
                                   what="the portal to bind Ctrl+T")
            session.focus_wayland(copier)
            if name == "sway":
                body = prose(20 * MB, seed=5)
                path = k.folder / "wayland.txt"  # in the session's /tmp
                path.write_bytes(body)
                k.mark()
                pings = Pings(session.x)
                t0 = time.monotonic()
                with open(path, "rb") as source:
                    offer = subprocess.Popen(["wl-copy", "--foreground"], env=session.wayland_env(), stdin=source)
                session.x.helpers.append(offer)
                shown = k.view_shown(len(body) + 2)
                time.sleep(1.5)  # the view lays out the rest of the text meanwhile
                pings.stop()
                rows["wl_big"]["Kavirel"] = (f"worst pause {worst(pings.worst_ms())}; "
                                             f"shown after {ms(shown - t0 if shown else None)}")
            watch = subprocess.Popen(["wl-paste", "--type", "text/plain", "--watch", "date", "+%s.%N"],
                                     env=session.wayland_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            session.x.helpers.append(watch)
            said = desktop.LineReader(watch)
            times = []
            for run in range(5):
                html = f"<b>run {run}</b>"
                session.x.helpers.append(subprocess.Popen(
                    ["wl-copy", "--foreground", "--type", "text/html", html], env=session.wayland_env(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                harness.wait_until(lambda: "text/html" in session.wl_types() and session.wl_paste("text/html")
                                   == html.encode(), timeout=15, what="the formatted text")
                time.sleep(0.3)
                seen = len(said.read())
                t0 = time.time()
                session.ctrl_t()
                index, stamp = said.wait_for(r"[0-9.]+", after=seen, timeout=30)
                harness.wait_until(lambda: "text/html" not in session.wl_types(), timeout=15, what="plain text")
                times.append(float(stamp) - t0)
            rows[f"wl_ctrlt_{name}"]["Kavirel"] = median_worst(times)
        finally:
            if k:
                k.kill()
                k.cleanup()
            session.stop()


def main():
    subprocess.run(["g++", "-O2", "-std=c++20", "-o", str(XMAPWATCH), str(REPO / "bench" / "tools" / "xmapwatch.cpp"),
                    "-lxcb"], check=True)
    rows = {key: {} for key in ("idle10", "idle1", "latency", "startup", "rss", "big_show", "big_m1", "big_r1",
                                "big_peak", "editor_start", "editor", "ctrlt", "line300k", "line3m")}
    rows.update({case[0]: {} for case in OWNER_CASES})
    titles = {
        "idle10": ("idle, 10 MB text: CPU of one core; reads of the text in the idle time",
                   "no read after the first; < 0.2 % and below CopyQ"),
        "idle1": ("idle, 1 KB text: CPU of one core; reads of the text in the idle time", "< 0.1 %"),
        "latency": (f"change latency, xclip sets a new text ({LATENCY_RUNS} runs)", "<= 100 ms + one read"),
        "startup": (f"start-up, exec to window mapped ({STARTS} runs)", "<= CopyQ"),
        "rss": ("resident memory when idle (all processes)", "<= CopyQ"),
        "big_show": ("20 MB text: until the view shows it", "< 1 s"),
        "big_m1": ("20 MB text: M1 until the slot file is written", "< 1 s"),
        "big_r1": ("20 MB text: R1 until the view shows it", "< 1 s"),
        "big_peak": ("20 MB text: peak resident memory", "< 6 x text above idle"),
        "editor_start": ("5 MB in the editor: start until the window is drawn", "(start-up)"),
        "editor": ("5 MB in the editor: key press until painted (10 runs)", "< 50 ms"),
        "ctrlt": ("Ctrl+T on 1 MB formatted text: until the plain text is on the clipboard (5 runs)", "< 200 ms"),
        "line300k": ("300 KB line without spaces: until the view shows it", "(was ~20 s)"),
        "line3m": ("3 MB line without spaces: until the view shows it", "(was minutes)"),
        "own_plain": ("ordinary owner, 20 s: longest pause (what the machine itself adds)", "(baseline)"),
        "own_trickle": ("2 MB trickled (INCR, 64 KB every 200 ms), 20 s: longest pause; until shown",
                        "< 100 ms"),
        "own_silent": ("owner that never answers, 10 s: longest pause", "< 100 ms"),
        "own_stall": ("INCR that stalls after 512 KB, 10 s: longest pause", "< 100 ms"),
        "own_1g": ("1 GB offered (INCR, size announced), 20 s: longest pause", "< 100 ms"),
        "own_3g": ("3 GB offered (INCR, size announced), 45 s: longest pause; peak memory", "< 100 ms"),
        "own_3g_open": ("3 GB offered (INCR, no size announced), 45 s: longest pause; peak memory",
                        "< 100 ms; < 1.2 GB"),
    }
    x = harness.XServer()
    watch = MapWatch(x)
    try:
        if "startup" in PARTS:
            times, rss = start_up_kavirel(x, watch)
            rows["startup"]["Kavirel"] = median_worst(times)
            rows["rss"]["Kavirel"] = f"{rss:.1f} MB"
            times, rss = start_up_copyq(x, watch)
            rows["startup"]["CopyQ"] = median_worst(times) + " (copyq --start-server show)"
            rows["rss"]["CopyQ"] = f"{rss:.1f} MB"
        if "kavirel" in PARTS:
            kavirel_figures(x, rows)
        if "texts" in PARTS:
            rows.update({f"text{n}": {} for n in range(20)}, editor_fill={})
            pathological_figures(x, rows, titles)
        if "slots" in PARTS:
            slot_figures(x, rows, titles)
        if "copyq" in PARTS:
            copyq_figures(x, rows)
        if "owners" in PARTS:
            owner_figures(x, rows)
        if "wayland" in PARTS:
            wayland_figures(rows, titles)
    finally:
        print(rows, file=sys.stderr)
        watch.stop()
        x.stop()
        shutil.rmtree(WORK, ignore_errors=True)

    print(f"\nKavirel ({harness.KAVIREL}) and CopyQ on Xvfb; idle time {IDLE_SECONDS:.0f} s; "
          f"{os.cpu_count()} cores\n")
    print("| figure | Kavirel | CopyQ | goal |")
    print("|---|---|---|---|")
    for key, (title, goal) in titles.items():
        if any(rows[key].values()):
            print(f"| {title} | {rows[key].get('Kavirel', '-')} | {rows[key].get('CopyQ', '-')} | {goal} |")


if __name__ == "__main__":
    main()
