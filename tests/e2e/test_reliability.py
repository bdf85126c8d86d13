"""Kavirel among other programs when things go wrong: a clipboard owner that never answers,
storage that breaks under it, odd and huge input, and hours of use compressed into a few
thousand changes. The real program on a private Xvfb; tmpfs mounts (the tests run as root)
make the file system fail where a user's disk would."""

import contextlib
import os
import pathlib
import subprocess
import tempfile
import time
import unittest

from harness import BUILD, LIME, KavirelTestCase, wait_until

XOWNER = BUILD / "tests" / "kavirel_xowner"
ERROR_BOX = "Kavirel"  # the error box's caption: the application's title


def can_mount():
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as folder:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder],
                          capture_output=True).returncode != 0:
            return False
        subprocess.run(["umount", folder], check=True)
    return True


class ReliabilityTestCase(KavirelTestCase):
    def setUp(self):
        super().setUp()
        self.mounts = []

    def tearDown(self):
        super().tearDown()  # the programs end before their folders are unmounted
        for folder in reversed(self.mounts):
            subprocess.run(["umount", "-l", str(folder)], check=False)

    def mount_tmpfs(self, folder, size="1m"):
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)], check=True)
        self.mounts.append(folder)
        return folder

    @staticmethod
    def remount(folder, mode):
        subprocess.run(["mount", "-o", f"remount,{mode}", str(folder)], check=True)

    # ---- what the window shows, seen from outside ----------------------------------------

    def view_text(self, app):
        """The clipboard view's bytes: "Vágólap ---> Szöveg szerkesztő" writes them to the editor
        file, which is replaced (a new inode) by every save."""
        def inode():
            with contextlib.suppress(FileNotFoundError):
                return app.editor_file.stat().st_ino
            return None
        before = inode()
        app.click("Button_VagolapToSzovegSzerk")
        wait_until(lambda: inode() not in (None, before), what="the view's text in the editor file")
        return app.editor_file.read_bytes()

    def error_boxes(self, app):
        return app.windows_named(ERROR_BOX)

    def dismiss_error_box(self, app):
        box = app.find_window(ERROR_BOX)
        self.x.press(box, "Return")
        wait_until(lambda: self.error_boxes(app) == [], what="the error box to close")

    def copy_quickly(self, data, target="UTF8_STRING"):
        """Another program takes the clipboard; returns once it owns it (not once it answered)."""
        return self.x.own({target: data})


class SilentOwner(ReliabilityTestCase):
    """An X client takes the clipboard and never answers a request: X11's counterpart of a
    program that keeps the Windows clipboard open."""

    def test_the_window_stays_usable_and_follows_once_the_owner_is_replaced(self):
        app = self.kavirel()
        self.x.copy("abc")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        owner = self.x.own({"UTF8_STRING": "soha"}, silent=True)

        # Some seconds of polls against the silent owner: several refusal periods, so the
        # reader asks it again and again.
        settle = time.monotonic() + 5
        while time.monotonic() < settle:
            self.assertEqual(self.error_boxes(app), [], "an error box from the poll")
            self.assertEqual(app.indicator(), LIME, "the view kept its text")
            time.sleep(0.25)
        self.assertEqual(self.view_text(app), b"abc\r\n", "no false empty clipboard in the view")

        delays = []
        for n in range(1, 6):
            clicked = time.monotonic()
            app.click(f"Button_M{n}")
            wait_until(lambda: app.slot_file(n).exists(), what=f"slot file {n}")
            delays.append(time.monotonic() - clicked)
            self.assertIsNone(owner.poll(), "the click took effect while the owner held the clipboard")
            self.assertEqual(app.slot_file(n).read_bytes(), b"abc\r\n")
        print(f"\n  clicks with a silent owner took effect after {', '.join(f'{d:.3f}' for d in delays)} s")
        # Marking the text as seen needs the clipboard: it stays unseen, green.
        self.assertEqual(app.indicator(), LIME)
        self.assertEqual(self.error_boxes(app), [])

        # "Vágólap törlése" is refused with the error box and changes nothing.
        app.click("Button_Torles")
        self.dismiss_error_box(app)
        self.assertIsNone(owner.poll(), "the owner still holds the clipboard")
        self.assertEqual(self.view_text(app), b"abc\r\n")

        # Ctrl+T too; the view was cleared before the read failed and stays empty.
        self.x.xdotool("key", "--clearmodifiers", "ctrl+t")
        self.dismiss_error_box(app)
        self.assertIsNone(owner.poll(), "the owner still holds the clipboard")
        self.assertEqual(self.view_text(app), b"")

        # Another program takes the clipboard: the view follows at once.
        # (xclip would be no good here: it asks the silent owner before its own copy owns the
        # clipboard and then waits for ever.)
        self.x.own({"UTF8_STRING": "új szöveg"})
        owner.wait(timeout=10)
        wait_until(lambda: self.view_text(app) == "új szöveg\r\n".encode(), what="the view to follow")
        self.assertEqual(app.indicator(), LIME)
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
