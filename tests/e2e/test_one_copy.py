"""One Kavirel per folder: a start from the folder of a running copy brings that copy's window
to the front and ends with exit code 0, writing nothing; a start from another folder runs beside
it; a copy that was killed, or that has ended, leaves nothing that stops the next start; one
that neither answers nor ends (stopped) makes the start give up with exit code 1. The
real program on a private Xvfb without a window manager (the program raises its window and sets
the focus itself), xdotool as the user."""

import pathlib
import signal
import subprocess
import tempfile
import time
import unittest

from harness import CAPTION, XCLOSE_TOOL, Kavirel, wait_until
from test_reliability import ERROR_BOX, ReliabilityTestCase, can_mount

# Seconds: a start that has not ended by then has hung.
HANG = 30


def snapshot(folder):
    """Every file and folder under folder, with each file's bytes and the time it was last
    written; the test's own log of the program's output left out."""
    found = {}
    for path in sorted(pathlib.Path(folder).rglob("*")):
        name = str(path.relative_to(folder))
        if name.endswith(".log"):
            continue
        found[name] = (path.read_bytes(), path.stat().st_mtime_ns) if path.is_file() else "folder"
    return found


class OneCopyTestCase(ReliabilityTestCase):
    def type(self, app, name, text):
        app.click(name)
        self.x.xdotool("type", "--delay", "20", text)

    def start_again(self, app):
        """Starts the program once more from app's folder, as the user would; its output is
        kept apart from the folder."""
        return subprocess.Popen([str(app.exe)], cwd=tempfile.gettempdir(), env=self.x.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def top_window(self, *apps):
        """Which of the apps' windows is highest in the stacking order."""
        out = self.x.run("xwininfo", "-root", "-children").stdout.decode()
        ours = {int(app.window): app.window for app in apps}
        for line in out.splitlines():  # from the top down
            fields = line.split()
            if fields and fields[0].startswith("0x") and int(fields[0], 16) in ours:
                return ours[int(fields[0], 16)]
        return None

    def focused(self):
        return self.x.xdotool("getwindowfocus", check=False)

    def note_in_file(self, app, n):
        for line in app.notes_file.read_bytes().split(b"\r\n") if app.notes_file.exists() else []:
            if line.startswith(f"Edit_M{n}=".encode()):
                return line.split(b"=", 1)[1]
        return None


class OneCopyPerFolder(OneCopyTestCase):
    def test_a_second_start_brings_the_running_copy_forward_and_writes_nothing(self):
        first = self.kavirel()
        self.type(first, "Edit_M2", "first note")
        self.type(first, "Memo_SzovegSzerkeszto", "first text")
        wait_until(lambda: self.note_in_file(first, 2) == b"first note" and first.editor_file.exists()
                   and first.editor_file.read_bytes() == b"first text", timeout=20, what="the autosave")
        # A copy from another folder runs beside it: its window opens at the same place, over
        # the first one.
        other = self.kavirel()
        before = snapshot(first.folder)

        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.x.xdotool("windowraise", other.window)
                self.x.xdotool("windowfocus", "--sync", other.window)
                wait_until(lambda: self.top_window(first, other) == other.window, what="the other copy on top")
                again = self.start_again(first)
                out, err = again.communicate(timeout=HANG)
                self.assertEqual(again.returncode, 0, err.decode())
                self.assertEqual((out, err), (b"", b""))
                wait_until(lambda: self.top_window(first, other) == first.window, timeout=10,
                           what="the first copy on top")
                wait_until(lambda: self.focused() == first.window, timeout=10, what="the focus in the first copy")
                self.assertEqual(snapshot(first.folder), before, "a file of the folder changed")

        # Both copies go on, each with its own files.
        self.type(first, "Memo_SzovegSzerkeszto", " and more")
        self.assertEqual(first.close(), 0)
        self.assertEqual(first.editor_file.read_bytes(), b"first text and more")
        self.assertEqual(self.note_in_file(first, 2), b"first note")
        self.assertEqual(other.close(), 0)
        self.assertEqual(other.editor_file.read_bytes(), b"")

    def test_a_start_after_the_running_copy_was_killed_runs(self):
        first = self.kavirel()
        self.type(first, "Edit_M5", "kept")
        wait_until(lambda: self.note_in_file(first, 5) == b"kept", timeout=20, what="the autosave")
        first.process.kill()
        first.process.wait()

        again = self.kavirel(folder=first.folder)
        self.x.copy("-")
        again.click("Edit_M5")
        self.x.press(again.window, "ctrl+a", "ctrl+c")
        wait_until(lambda: self.x.paste() == b"kept", what="the note back in the new copy")
        self.assertEqual(again.close(), 0)

    def test_a_start_gives_up_on_a_running_copy_that_neither_answers_nor_ends(self):
        first = self.kavirel()
        first.process.send_signal(signal.SIGSTOP)
        try:
            again = self.start_again(first)
            out, err = again.communicate(timeout=HANG + 30)
        finally:
            first.process.send_signal(signal.SIGCONT)
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"Kavirel already runs from this folder", err)
        self.assertEqual(first.close(), 0)

    def test_starts_at_the_same_moment_leave_one_copy_running(self):
        app = self.kavirel(start=False)
        starts = [subprocess.Popen([str(app.exe)], cwd=app.folder, env=self.x.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL) for _ in range(4)]
        self.addCleanup(lambda: [start.kill() for start in starts if start.poll() is None])
        wait_until(lambda: sum(start.poll() is not None for start in starts) == 3, timeout=HANG,
                   what="all starts but one to end")
        running = [start for start in starts if start.poll() is None]
        self.assertEqual([start.returncode for start in starts if start is not running[0]], [0, 0, 0])
        app.process = running[0]
        app.window = app.find_window(CAPTION)
        windows = self.x.xdotool("search", "--onlyvisible", "--name", f"^{CAPTION}$").split()
        self.assertEqual(windows, [app.window], "one window")
        self.assertEqual(app.close(), 0)


@unittest.skipUnless(can_mount(), "needs root to mount a tmpfs")
class WhileTheRunningCopyEnds(OneCopyTestCase):
    def test_a_start_waits_for_the_shut_down_box_and_then_runs(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-e2e-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)], check=False))
        self.mount_tmpfs(folder, size="16m")
        first = self.kavirel(folder=folder, start=False)
        first.log = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-log-")) / "Kavirel.log"
        first.start()
        self.type(first, "Edit_M1", "not saved")
        self.remount(folder, "ro")  # the notes file cannot be written: the shut-down says so
        subprocess.run([str(XCLOSE_TOOL), first.window], env=self.x.env, check=True)
        box = first.find_window(ERROR_BOX)

        again = self.start_again(first)
        # The box comes forward; the new start waits while the first copy ends.
        wait_until(lambda: self.focused() == box, what="the shut-down box to come forward")
        time.sleep(1)
        self.assertIsNone(again.poll(), "the start ended while the first copy was still running")
        self.remount(folder, "rw")
        self.x.press(box, "Return")
        self.assertEqual(first.process.wait(timeout=HANG), 0)

        second = Kavirel(self.x, folder)
        self.instances.append(second)
        second.process = again
        second.window = second.find_window(CAPTION, timeout=HANG)
        self.assertEqual(second.close(), 0)
        self.assertEqual(again.communicate(timeout=HANG), (b"", b""))


if __name__ == "__main__":
    unittest.main()
