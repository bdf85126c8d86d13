"""One close request closes Kavirel, whatever it is doing: a single WM_DELETE_WINDOW, as a window
manager's close box sends it, to the window of the copy under test (found by its process id, so
that no request reaches another copy's window). The shut-down's saves run, the program ends, and
the files hold what was typed just before. Each state is tried several times; the longest time
from the request to the end of the process is printed. The real program on a private Xvfb,
xdotool as the user, xclip as the program with a large text on the clipboard, a small
tmpfs as a full disk."""

import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import CAPTION, LIME, XCLOSE_TOOL, wait_until
from test_owners import generated
from test_reliability import ERROR_BOX, ReliabilityTestCase, can_mount

TRIES = 3
# Seconds: a program that has not ended by then has dropped the request. The times themselves
# are printed, not asserted.
HANG = 30
LARGE = 30 * 1024 * 1024


class ClosingTestCase(ReliabilityTestCase):
    def type(self, app, name, text, *keys):
        app.click(name)
        if keys:
            self.x.xdotool("key", *keys)
        self.x.xdotool("type", "--delay", "10", text)

    def request_close(self, app):
        """One close request to this copy's own window; returns the moment it was made."""
        ours = self.x.xdotool("search", "--pid", str(app.process.pid), "--name", f"^{CAPTION}$").split()
        self.assertIn(app.window, ours, "the window belongs to the copy under test")
        made = time.monotonic()
        subprocess.run([str(XCLOSE_TOOL), app.window], env=self.x.env, check=True)
        return made

    def closes_once(self, app):
        """Closes with one request; returns the seconds until the process ended."""
        made = self.request_close(app)
        self.assertEqual(app.process.wait(timeout=HANG), 0)
        return time.monotonic() - made

    @staticmethod
    def note_in_file(app, n):
        for line in app.notes_file.read_bytes().split(b"\r\n") if app.notes_file.exists() else []:
            if line.startswith(f"Edit_M{n}=".encode()):
                return line.split(b"=", 1)[1]
        return None

    @staticmethod
    def report(state, seconds):
        if not seconds:
            return
        print(f"\n  {state}: ended {max(seconds):.2f} s after the request at most ({len(seconds)} tries)",
              end="", flush=True)


class OneCloseRequest(ClosingTestCase):
    # Each state: what is done before the request, and what the files hold afterwards.
    def fresh_start(self, app, tag):
        time.sleep(1)

        def check():
            self.assertEqual(app.editor_file.read_bytes(), b"")
            self.assertEqual(self.note_in_file(app, 1), b"")
        return check

    def typed_in_the_editor(self, app, tag):
        self.type(app, "Memo_SzovegSzerkeszto", f"typed {tag}")
        time.sleep(0.2)
        return lambda: self.assertEqual(app.editor_file.read_bytes(), f"typed {tag}".encode())

    def typed_in_a_note(self, app, tag):
        self.type(app, "Edit_M4", f"note {tag}")
        time.sleep(0.2)
        return lambda: self.assertEqual(self.note_in_file(app, 4), f"note {tag}".encode())

    def test_a_single_request_closes_the_program_in_every_state(self):
        states = [
            ("fresh start, closed after 1 s", self.fresh_start),
            ("typed in the editor 0.2 s before", self.typed_in_the_editor),
            ("typed in a note 0.2 s before", self.typed_in_a_note),
        ]
        for state, prepare in states:
            seconds = []
            for attempt in range(TRIES):
                with self.subTest(state=state, attempt=attempt):
                    app = self.kavirel()
                    check = prepare(app, f"{attempt}")
                    seconds.append(self.closes_once(app))
                    check()
            self.report(state, seconds)

    def test_a_single_request_closes_the_program_with_a_large_editor_typed_into(self):
        text = generated(LARGE)
        expected = text.replace(b"\n", b"\r\n") + b"\r\n"
        source = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-large-")) / "text"
        self.addCleanup(lambda: shutil.rmtree(source.parent, ignore_errors=True))
        source.write_bytes(text)
        seconds = []
        for attempt in range(TRIES):
            with self.subTest(attempt=attempt):
                app = self.kavirel(start=False)
                app.extra_env["KAVIREL_BENCH_LOG"] = str(app.folder / "bench.log")
                app.start()
                xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", str(source)],
                                         env=self.x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(lambda process=xclip: process.poll() is None and (process.kill(), process.wait()))
                wait_until(lambda: app.indicator() == LIME, timeout=60, what="the large text in the view")
                app.click("Button_VagolapToSzovegSzerk")

                # The editor takes typing once its whole text is in it.
                def whole_text_in():
                    log = (app.folder / "bench.log").read_text()
                    return any(line.split()[1:3] == ["shown", "Memo_SzovegSzerkeszto"]
                               and int(line.split()[3]) >= LARGE for line in log.splitlines())
                wait_until(whole_text_in, timeout=120, what="the large text in the editor")
                self.type(app, "Memo_SzovegSzerkeszto", f"typed after {attempt}", "ctrl+End")
                time.sleep(0.2)
                seconds.append(self.closes_once(app))
                self.assertEqual(app.editor_file.read_bytes(), expected + f"typed after {attempt}".encode())
                xclip.kill()
                xclip.wait()
        self.report("30 MB moved into the editor, typed after", seconds)

    @unittest.skipUnless(can_mount(), "needs root to mount a tmpfs")
    def test_a_single_request_closes_the_program_on_a_full_disk_after_its_box(self):
        seconds = []
        for attempt in range(TRIES):
            with self.subTest(attempt=attempt):
                app = self.kavirel(start=False)
                self.mount_tmpfs(app.storage, size="64k")
                app.editor_file.write_bytes(b"earlier text")
                app.start()
                with open(app.storage / "filler", "wb", buffering=0) as filler:
                    try:
                        while True:
                            filler.write(b"f" * 4096)
                    except OSError:
                        pass
                self.type(app, "Edit_M6", f"note {attempt}")
                self.type(app, "Memo_SzovegSzerkeszto", " and more", "ctrl+End")
                time.sleep(0.2)
                made = self.request_close(app)
                # The shut-down says what it could not save, then the program ends.
                box = app.find_window(ERROR_BOX, timeout=HANG)
                box_after = time.monotonic() - made
                self.x.press(box, "Return")
                pressed = time.monotonic()
                self.assertEqual(app.process.wait(timeout=HANG), 0)
                seconds.append(box_after + time.monotonic() - pressed)
                self.assertEqual(app.editor_file.read_bytes(), b"earlier text", "the earlier file is whole")
                self.assertEqual(self.note_in_file(app, 6), f"note {attempt}".encode())
        self.report("a full disk (the time its box waited for OK left out)", seconds)


if __name__ == "__main__":
    unittest.main()
