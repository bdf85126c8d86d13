"""The stored files when they are not what they should be: a FIFO or a device in a slot's or
the editor's place, an editor file the program may not read, symbolic links, a save killed
halfway. The real program on a private Xvfb; the window never waits on such a file, and no
text is replaced by one that was not read."""

import os
import pathlib
import pwd
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from harness import BUILD, CAPTION, LIME, KavirelTestCase, wait_until
from test_reliability import ReliabilityTestCase, can_mount

ERROR_BOX = "Kavirel"  # the error box's caption: the application's title
XCLOSE = BUILD / "tests" / "kavirel_xclose"


class FileTestCase(KavirelTestCase):
    def error_boxes(self, app):
        return app.windows_named(ERROR_BOX)

    def dismiss_error_box(self, app):
        box = app.find_window(ERROR_BOX)
        self.x.press(box, "Return")
        wait_until(lambda: self.error_boxes(app) == [], what="the error box to close")

    def type_into_editor(self, app, text):
        app.click("Memo_SzovegSzerkeszto")
        self.x.xdotool("key", "ctrl+End")
        self.x.xdotool("type", "--delay", "20", text)

    def answers(self, app, text):
        """The window follows the clipboard: its event loop is running."""
        self.x.copy(text)
        wait_until(lambda: app.indicator() == LIME, timeout=10, what="the indicator to turn green")

    def second_editor_file(self, app):
        return app.storage / "ClipboardTextEditor (2).txt"


class NotRegularFiles(FileTestCase):
    def test_fifo_and_device_files_never_hold_up_the_start_or_the_r_click(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        os.mkfifo(app.slot_file(1))
        os.symlink("/dev/zero", app.slot_file(2))
        os.mkfifo(app.editor_file)
        app.start(wait_for_window=False)
        # The editor file cannot be read: the start-up says so once and goes on.
        self.dismiss_error_box(app)
        app.window = app.find_window(CAPTION)
        app.wait_until_drawn()
        self.assertEqual(self.error_boxes(app), [])

        app.click("Button_R1")
        app.click("Button_R2")
        self.answers(app, "still here")
        app.click("Button_M3")
        wait_until(lambda: app.slot_file(3).exists(), what="slot file 3")
        self.assertEqual(app.slot_file(3).read_bytes(), b"still here\r\n")
        self.type_into_editor(app, "typed")
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.error_boxes(app), [])

        self.assertTrue(stat.S_ISFIFO(app.slot_file(1).lstat().st_mode))
        self.assertEqual(os.readlink(app.slot_file(2)), "/dev/zero")
        self.assertTrue(stat.S_ISFIFO(app.editor_file.lstat().st_mode), "the FIFO is not replaced")
        self.assertEqual(self.second_editor_file(app).read_bytes(), b"typed")

    def test_a_termination_signal_while_the_start_up_box_waits_ends_the_program(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        os.mkfifo(app.editor_file)
        app.start(wait_for_window=False)
        app.find_window(ERROR_BOX)
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.process.wait(timeout=10), 0)
        self.assertEqual(self.error_boxes(app), [])
        self.assertTrue(stat.S_ISFIFO(app.editor_file.lstat().st_mode), "the FIFO is not replaced")
        self.assertIn(b"[Megjegyzes]", app.notes_file.read_bytes(), "the notes are not saved as at a close")


class UnreadableEditorFile(FileTestCase):
    def run_as_another_user(self, app):
        """As root a mode of 000 stops nobody: the program then runs as the user nobody,
        and the editor file stays root's."""
        nobody = pwd.getpwnam("nobody")
        runtime = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-xdg-"))
        self.addCleanup(shutil.rmtree, runtime, True)
        for path in (app.folder, app.storage, runtime):
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        app.launcher = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                        "env", f"XDG_RUNTIME_DIR={runtime}"]

    def test_the_box_shows_once_and_the_file_is_kept_after_shut_down(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        app.editor_file.write_bytes(b"a text this user may not read")
        app.editor_file.chmod(0)
        if os.geteuid() == 0:
            self.run_as_another_user(app)
        app.start(wait_for_window=False)
        self.dismiss_error_box(app)
        app.window = app.find_window(CAPTION)
        app.wait_until_drawn()

        self.type_into_editor(app, "typed meanwhile")
        # Transfers through the editor file go to its second file, and say nothing more.
        app.click("Button_SzovegSzerkToVagolap")
        wait_until(lambda: self.x.paste() == b"typed meanwhile", what="the editor's text on the clipboard")
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.error_boxes(app), [])

        self.assertEqual(stat.S_IMODE(app.editor_file.stat().st_mode), 0)
        app.editor_file.chmod(0o600)
        self.assertEqual(app.editor_file.read_bytes(), b"a text this user may not read")
        self.assertEqual(self.second_editor_file(app).read_bytes(), b"typed meanwhile")


class Saves(FileTestCase):
    def test_saves_write_through_links_and_keep_the_mode(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        elsewhere = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-elsewhere-"))
        self.addCleanup(shutil.rmtree, elsewhere, True)
        for name, text in (("slot.txt", b"old slot"), ("editor.txt", b"old editor")):
            (elsewhere / name).write_bytes(text)
            (elsewhere / name).chmod(0o644)
        app.slot_file(1).symlink_to(elsewhere / "slot.txt")
        app.editor_file.symlink_to(elsewhere / "editor.txt")
        # A private umask: a save that took the temporary file's permissions would give 0600.
        app.launcher = ["sh", "-c", 'umask 077 && exec "$0"']
        app.start()
        self.x.copy("new slot")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.click("Button_M1")
        wait_until(lambda: (elsewhere / "slot.txt").read_bytes() == b"new slot\r\n", what="the link's target saved")
        self.type_into_editor(app, "new editor")
        self.assertEqual(app.close(), 0)

        for link, target, text in ((app.slot_file(1), "slot.txt", b"new slot\r\n"),
                                   (app.editor_file, "editor.txt", b"old editornew editor")):
            self.assertTrue(link.is_symlink(), f"{link.name} is still a link")
            self.assertEqual((elsewhere / target).read_bytes(), text)
            self.assertEqual(stat.S_IMODE((elsewhere / target).stat().st_mode), 0o644)
        self.assertEqual(sorted(p.name for p in elsewhere.iterdir()), ["editor.txt", "slot.txt"])

    def test_a_killed_saves_leftover_goes_at_the_next_start_and_nothing_else(self):
        app = self.kavirel()

        def temporary_files():
            return [p for p in app.storage.iterdir() if ".kavirel-save-" in p.name]

        # The program is killed in the middle of a save of slot 1: a large text, a slow disk.
        text = None
        leftover = None
        for attempt in range(10):
            text = (b"%d" % attempt) * (64 << 20)
            with tempfile.NamedTemporaryFile(prefix="kavirel-big-") as source:
                source.write(text)
                source.flush()
                xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", source.name],
                                         env=self.x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.x.helpers.append(xclip)
                wait_until(lambda: app.indicator() == LIME, timeout=120, what="the large text in the view")
            app.click("Button_M1")
            try:
                leftover = wait_until(temporary_files, timeout=10, interval=0.002, what="a save under way")[0]
            except AssertionError:
                continue  # that save was over before it was seen
            app.process.send_signal(signal.SIGKILL)
            app.process.wait()
            if leftover.exists():
                break
            leftover = None
            app.start()
        self.assertIsNotNone(leftover, "no save was caught halfway")
        if app.slot_file(1).exists():
            self.assertNotEqual(app.slot_file(1).read_bytes(), b"", "the slot file is whole")

        bystanders = {
            app.storage / "ClipboardText01.txt.tmp1234-0": b"not ours",
            app.storage / "ClipboardText01.txt.kavirel-save-1-2.tmp.keep": b"not ours",
            app.storage / "notes about slots.txt": b"the user's",
            app.folder / "Kavirel.ini.bak": b"the user's",
        }
        for path, data in bystanders.items():
            path.write_bytes(data)
        time.sleep(0.05)  # the leftover and these are older than the next start
        app.start()
        self.assertFalse(leftover.exists(), "the killed save's temporary file is gone")
        for path, data in bystanders.items():
            self.assertEqual(path.read_bytes(), data, path.name)
        self.assertEqual(app.close(), 0)


@unittest.skipUnless(can_mount(), "needs root to mount a tmpfs")
class ShutDownFaults(FileTestCase, ReliabilityTestCase):
    def test_a_full_disk_and_a_read_only_folder_at_shut_down_are_reported_in_one_box(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-e2e-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)], check=False))
        self.mount_tmpfs(folder, size="16m")
        app = self.kavirel(folder=folder, start=False)
        app.log = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-log-")) / "Kavirel.log"
        self.mount_tmpfs(app.storage, size="64k")
        app.editor_file.write_bytes(b"earlier editor text")
        app.start()
        self.type_into_editor(app, " and more")
        self.remount(folder, "ro")  # the notes file cannot be written
        with open(app.storage / "filler", "wb", buffering=0) as filler:  # nor the editor file
            try:
                while True:
                    filler.write(b"f" * 4096)
            except OSError:
                pass

        subprocess.run([str(XCLOSE), app.window], env=self.x.env, check=True)
        box = app.find_window(ERROR_BOX)
        time.sleep(1)
        if os.environ.get("KAVIREL_SHOT"):
            app.screenshot(os.environ["KAVIREL_SHOT"])
        self.assertEqual(self.error_boxes(app), [box], "one box says both")
        self.dismiss_error_box(app)
        self.assertEqual(app.process.wait(timeout=10), 0)
        self.assertEqual(app.editor_file.read_bytes(), b"earlier editor text", "the earlier file is whole")

    def test_a_signal_while_the_shut_down_box_waits_ends_the_program(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        self.mount_tmpfs(app.storage, size="64k")
        app.start()
        with open(app.storage / "filler", "wb", buffering=0) as filler:  # a full disk
            try:
                while True:
                    filler.write(b"f" * 4096)
            except OSError:
                pass
        self.type_into_editor(app, "typed")
        app.process.send_signal(signal.SIGTERM)
        box = app.find_window(ERROR_BOX)
        self.assertEqual(self.error_boxes(app), [box], "the shut-down says what it could not save")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.process.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
