"""Kavirel among other programs when things go wrong: a clipboard owner that never answers,
storage that breaks under it, odd and huge input, and hours of use compressed into a few
thousand changes. The real program on a private Xvfb; tmpfs mounts (the tests run as root)
make the file system fail where a user's disk would."""

import contextlib
import os
import signal
import pathlib
import subprocess
import tempfile
import time
import unittest

from harness import BUILD, LIME, WHITE, KavirelTestCase, wait_until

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

    def test_the_window_stays_usable_and_the_clear_button_clears_at_once(self):
        app = self.kavirel()
        self.x.copy("abc")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        owner = self.x.own({"UTF8_STRING": "soha"}, silent=True)

        # Some seconds of polls against the silent owner: the read started at the first one
        # is still waiting, and no poll waits for it again.
        settle = time.monotonic() + 5
        while time.monotonic() < settle:
            self.assertEqual(self.error_boxes(app), [], "an error box from the poll")
            self.assertEqual(app.indicator(), LIME, "the view kept its text")
            time.sleep(0.25)
        self.assertEqual(app.view_text(), b"abc\r\n", "no false empty clipboard in the view")

        delays = []
        for n in range(1, 6):
            clicked = time.monotonic()
            app.click(f"Button_M{n}")
            wait_until(lambda: app.slot_file(n).exists(), what=f"slot file {n}")
            delays.append(time.monotonic() - clicked)
            self.assertIsNone(owner.poll(), "the click took effect while the owner held the clipboard")
            self.assertEqual(app.slot_file(n).read_bytes(), b"abc\r\n")
        print(f"\n  clicks with a silent owner took effect after {', '.join(f'{d:.3f}' for d in delays)} s")
        # Marking the text as seen needs the owner's text: it stays unseen, green.
        self.assertEqual(app.indicator(), LIME)
        self.assertEqual(self.error_boxes(app), [])

        # Ctrl+T reads, and the text is not there: the error box says so; the view keeps
        # showing the text it showed.
        self.x.xdotool("key", "--clearmodifiers", "ctrl+t")
        self.dismiss_error_box(app)
        self.assertIsNone(owner.poll(), "the owner still holds the clipboard")
        self.assertEqual(app.view_text(), b"abc\r\n")

        # X11 has no clipboard lock: "Vágólap törlése" drops the owner at once, and the view
        # then shows the empty clipboard.
        app.click("Button_Torles")
        owner.wait(timeout=10)
        self.assertIsNone(self.x.paste(), "nobody owns the clipboard")
        wait_until(lambda: app.indicator() == WHITE, what="white indicator")
        self.assertEqual(app.view_text(), b"\r\n")

        # Another program takes the clipboard: the view follows at once.
        self.x.own({"UTF8_STRING": "új szöveg"})
        wait_until(lambda: app.view_text() == "új szöveg\r\n".encode(), what="the view to follow")
        self.assertEqual(app.indicator(), LIME)
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(), 0)

    def test_the_view_follows_once_the_silent_owner_answers_late(self):
        app = self.kavirel()
        self.x.copy("abc")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.click("Button_M1")  # marks "abc" as seen: the indicator turns white
        wait_until(lambda: app.indicator() == WHITE, what="white indicator")
        owner = self.x.own({"UTF8_STRING": "késve"}, silent=True)
        # Long enough for the poll to meet the silence and leave the owner waiting.
        settle = time.monotonic() + 1.5
        while time.monotonic() < settle:
            self.assertEqual(app.indicator(), WHITE, "no false change from an owner that says nothing")
            time.sleep(0.1)
        # The owner answers the requests it kept waiting, still holding the clipboard.
        owner.send_signal(signal.SIGUSR1)
        wait_until(lambda: app.indicator() == LIME, what="the late text to count as new")
        self.assertIsNone(owner.poll(), "the same owner still holds the clipboard")
        self.assertEqual(app.view_text(), "késve\r\n".encode())
        self.assertEqual(self.error_boxes(app), [])


    def menus(self, app):
        return self.x.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.process.pid), "--name", "^$",
                              check=False).split()

    def test_pasting_into_the_editor_and_a_note_never_waits_for_the_silent_owner(self):
        app = self.kavirel()
        owner = self.x.own({"UTF8_STRING": "soha"}, silent=True)
        time.sleep(1)  # the poll meets the silent owner first, as it would in real use
        # Each paste is followed by a typed "|": the marks show that nothing was pasted and
        # that the keys after it took effect.
        for box in ("Memo_SzovegSzerkeszto", "Edit_M1"):
            app.click(box)
            for keys in ("ctrl+v", "shift+Insert"):
                self.x.xdotool("key", keys)
                self.x.xdotool("type", "|")
            app.click(box, button=3)
            wait_until(lambda: self.menus(app), what="the context menu")
            self.x.xdotool("key", "Escape")
            wait_until(lambda: not self.menus(app), what="the context menu to close")
            self.assertIsNone(owner.poll(), "all this happened while the owner held the clipboard")

        self.x.own({"UTF8_STRING": "beillesztett"})
        owner.wait(timeout=10)
        wait_until(lambda: app.indicator() == LIME, what="the new owner's text in the view")
        app.click("Memo_SzovegSzerkeszto")
        self.x.xdotool("key", "ctrl+End", "ctrl+v", "shift+Insert")
        app.click("Memo_SzovegSzerkeszto", button=3)
        wait_until(lambda: self.menus(app), what="the context menu")
        self.x.xdotool("key", "b")  # &Beillesztés (Paste)
        app.click("Edit_M1")
        self.x.xdotool("key", "End", "ctrl+v")
        self.assertEqual(app.close(), 0)
        self.assertEqual(app.editor_file.read_bytes(), b"||" + b"beillesztett" * 3)
        self.assertIn(b"Edit_M1=||beillesztett\r\n", app.notes_file.read_bytes())


EARLIER_SLOT = b"earlier slot\r\n"
EARLIER_EDITOR = b"earlier editor text"


@unittest.skipUnless(can_mount(), "needs root to mount a tmpfs")
class FileFaults(ReliabilityTestCase):
    """The storage folder breaks while the program runs. Saves fail without a word, a failed
    save leaves the indicator green, and nothing stored earlier is lost or cut short; only
    the shut-down says that the editor's text could not be kept."""

    def app_with_earlier_files(self, storage_on_tmpfs):
        app = self.kavirel(start=False)
        if storage_on_tmpfs:
            self.mount_tmpfs(app.storage, size="64k")
        else:
            app.storage.mkdir()
        app.slot_file(1).write_bytes(EARLIER_SLOT)
        app.editor_file.write_bytes(EARLIER_EDITOR)
        return app.start()

    def delete_folder(self, app):
        for child in app.storage.iterdir():
            child.unlink()
        app.storage.rmdir()

    def fill_disk(self, app):
        with open(app.storage / "filler", "wb", buffering=0) as filler:
            with contextlib.suppress(OSError):
                while True:
                    filler.write(b"x" * 4096)
        subprocess.run(["sync"], check=False)

    def test_saves_into_a_broken_storage_folder(self):
        # fault, on a tmpfs, what the files hold afterwards (None: gone with the folder),
        # what "Szöveg szerkesztő ---> Vágólap" then puts on the clipboard
        cases = [
            ("folder deleted", False, self.delete_folder, None, "view"),
            ("a file in place of the folder",
             False, lambda app: (self.delete_folder(app), app.storage.write_bytes(b"not a folder")), None, "view"),
            ("folder read-only", True, lambda app: self.remount(app.storage, "ro"), "kept", "older file"),
            ("disk full", True, self.fill_disk, "kept", "older file"),
        ]
        for name, on_tmpfs, fault, files_after, transfer in cases:
            with self.subTest(name):
                app = self.app_with_earlier_files(on_tmpfs)
                fault(app)
                before = sorted(p.name for p in app.storage.iterdir()) if app.storage.is_dir() else None
                self.x.copy("new text " * 20000)  # 180 kB: more than the full disk has
                wait_until(lambda: app.indicator() == LIME, what="green indicator")
                app.click("Button_M1")
                app.click("Button_M2")
                app.click("Memo_SzovegSzerkeszto")
                self.x.xdotool("key", "ctrl+End", "exclam")  # newer than the editor file
                app.click("Button_SzovegSzerkToVagolap")
                expected = (EARLIER_EDITOR if transfer == "older file" else ("new text " * 20000).encode() + b"\r\n")
                wait_until(lambda: self.x.paste() == expected, what=f"the transfer to put the {transfer} on the clipboard")
                self.assertEqual(app.indicator(), LIME, "a failed save leaves the indicator green")
                self.assertEqual(self.error_boxes(app), [])
                # The editor's text cannot be kept: the shut-down says so, in one box.
                subprocess.run([str(BUILD / "tests" / "kavirel_xclose"), app.window], env=self.x.env, check=True)
                self.dismiss_error_box(app)
                self.assertEqual(app.process.wait(timeout=10), 0)
                if files_after == "kept":
                    self.assertEqual(app.slot_file(1).read_bytes(), EARLIER_SLOT)
                    self.assertEqual(app.editor_file.read_bytes(), EARLIER_EDITOR)
                    self.assertFalse(app.slot_file(2).exists())
                    self.assertEqual(sorted(p.name for p in app.storage.iterdir()), before, "no files left behind")
                else:
                    self.assertFalse(app.storage.is_dir())
                self.assertTrue(app.notes_file.exists(), "the notes beside the executable were written")
                self.tearDown()
                self.setUp()

    def test_slot_and_editor_files_removed_behind_the_programs_back(self):
        app = self.app_with_earlier_files(storage_on_tmpfs=False)
        self.x.copy("kept")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.slot_file(1).unlink()
        app.click("Button_R1")  # nothing happens: the file is gone
        app.slot_file(1).write_bytes(b"back again")
        app.click("Button_R1")  # R1 was not refreshed: it is still enabled and now restores
        wait_until(lambda: self.x.paste() == b"back again", what="the restored text")
        self.assertEqual(self.error_boxes(app), [])

        app.editor_file.unlink()
        app.click("Button_SzovegSzerkToVagolap")  # the editor is written anew, then read back
        wait_until(lambda: self.x.paste() == EARLIER_EDITOR, what="the editor's text on the clipboard")
        self.assertEqual(app.editor_file.read_bytes(), EARLIER_EDITOR)
        self.assertEqual(app.close(), 0)

    def test_an_executable_folder_that_cannot_be_written_at_shut_down(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-e2e-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)], check=False))
        self.mount_tmpfs(folder, size="16m")
        app = self.kavirel(folder=folder, start=False)
        # The program's output would be a file open for writing there, which forbids read-only.
        app.log = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-log-")) / "Kavirel.log"
        self.mount_tmpfs(app.storage, size="1m")
        notes = b"[Megjegyzes]\r\nEdit_M1=earlier note\r\n"
        app.notes_file.write_bytes(notes)
        app.start()
        app.click("Edit_M1")
        self.x.xdotool("key", "End")
        self.x.xdotool("type", "--delay", "20", " and more")
        app.click("Memo_SzovegSzerkeszto")
        self.x.xdotool("type", "--delay", "20", "typed text")
        self.remount(folder, "ro")

        subprocess.run([str(BUILD / "tests" / "kavirel_xclose"), app.window], env=self.x.env, check=True)
        self.dismiss_error_box(app)  # "Unable to write to <notes file>."
        self.assertEqual(app.process.wait(timeout=10), 0)
        self.assertEqual(app.notes_file.read_bytes(), notes, "the old notes file is whole")
        self.assertEqual(app.editor_file.read_bytes(), b"typed text", "the editor was saved all the same")



def crlf(data):
    """Every lone CR and every lone LF made CR LF, as a text box loads a file."""
    out = bytearray()
    i = 0
    while i < len(data):
        if data[i:i + 2] == b"\r\n":
            out += b"\r\n"
            i += 2
        elif data[i:i + 1] in (b"\r", b"\n"):
            out += b"\r\n"
            i += 1
        else:
            out += data[i:i + 1]
            i += 1
    return bytes(out)


class BadInput(ReliabilityTestCase):
    def test_odd_clipboard_texts_are_saved_byte_for_byte_and_restored_with_crlf(self):
        app = self.kavirel()
        cases = [
            # name, clipboard bytes, slot file, restored clipboard text
            ("zero byte", b"ab\0cd", b"ab\r\n", b"ab\r\n"),
            ("stray CR", b"a\rb\nc", b"a\rb\nc\r\n", b"a\r\nb\r\nc\r\n"),
            ("LF CR", b"a\n\rb", b"a\n\rb\r\n", b"a\r\n\r\nb\r\n"),
            ("Latin-1 bytes offered as UTF-8", b"caf\xe9 \xff", b"caf\xe9 \xff\r\n", b"caf\xe9 \xff\r\n"),
        ]
        for n, (name, clipboard, slot, restored) in enumerate(cases, start=1):
            with self.subTest(name):
                self.x.copy(clipboard)
                wait_until(lambda: app.indicator() == LIME, what="green indicator")
                app.click(f"Button_M{n}")
                wait_until(lambda: app.slot_file(n).exists(), what=f"slot file {n}")
                self.assertEqual(app.slot_file(n).read_bytes(), slot)
                # The file is on disk before the window has taken the save's outcome; until
                # then R is still disabled and a click on it does nothing.
                wait_until(lambda: app.indicator() == WHITE, what="the save's outcome")
                app.click(f"Button_R{n}")
                wait_until(lambda: self.x.paste() != clipboard, what="the restored text")
                self.assertEqual(self.x.paste(), restored)
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(), 0)

    def test_a_text_of_two_hundred_megabytes_is_shown_saved_and_restored(self):
        app = self.kavirel()
        line = (b"0123456789abcdefghijklmnopqrstuvwxyz\xc3\xa9" * 1800)[:65535] + b"\n"
        text = line * 3200  # 200 MiB
        with tempfile.NamedTemporaryFile(prefix="kavirel-huge-") as source:
            source.write(text)
            source.flush()
            started = time.monotonic()
            xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", source.name],
                                     env=self.x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.x.helpers.append(xclip)
            wait_until(lambda: app.indicator() == LIME, timeout=300, what="the huge text in the view")
            shown = time.monotonic() - started
            app.click("Button_M1")
            wait_until(lambda: app.slot_file(1).exists(), timeout=120, what="slot file 1")
        self.assertEqual(app.slot_file(1).read_bytes(), text + b"\r\n")
        started = time.monotonic()
        app.click("Button_R1")
        xclip.wait(timeout=300)  # it lost the clipboard to Kavirel
        restored = time.monotonic() - started
        pasted = self.x.run("xclip", "-o", "-selection", "clipboard", timeout=300).stdout
        self.assertEqual(pasted, text.replace(b"\n", b"\r\n") + b"\r\n")
        print(f"\n  200 MiB: shown after {shown:.1f} s, restored after {restored:.1f} s, "
              f"resident memory {resident_mb(app.process.pid):.0f} MB")
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(timeout=120), 0)

    def test_a_binary_slot_file_restores_without_harm(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        binary = bytes(range(256)) * 64
        app.slot_file(7).write_bytes(binary)
        app.start()
        app.click("Button_R7")
        self.assertEqual(app.view_text(), crlf(binary), "the view holds the file's bytes")
        self.assertIsNotNone(self.x.paste(), "the clipboard holds a text")
        self.assertEqual(app.slot_file(7).read_bytes(), binary, "restoring never writes the slot file")
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(), 0)

    def test_an_odd_notes_file_loads_and_keeps_what_it_does_not_own(self):
        long_note = b"n" * 3000
        odd = (b"stray line before any section\r"            # CR-only line ends
               b"Edit_M1=not in a section\r"
               b"[Megjegyzes]\r"
               b"Edit_M1=first\r"
               b"EDIT_M1=duplicate\n"                        # names compare without case
               b"; a comment\r\n"
               b"Edit_M2=" + long_note + b"\r\n"
               b"[Other]\n"
               b"Edit_M3=another program's key")              # no final line break
        app = self.kavirel(start=False)
        app.notes_file.write_bytes(odd)
        app.start()
        self.assertEqual(app.close(), 0)
        lines = app.notes_file.read_bytes().split(b"\r\n")
        self.assertEqual(lines[:4], [b"stray line before any section", b"Edit_M1=not in a section",
                                     b"[Megjegyzes]", b"Edit_M1=first"])
        self.assertIn(b"EDIT_M1=duplicate", lines, "the second copy of a key is left alone")
        self.assertIn(b"; a comment", lines)
        self.assertIn(b"Edit_M2=" + b"n" * 2047, lines, "a note comes back with at most 2047 characters")
        self.assertEqual(lines[lines.index(b"[Other]") + 1], b"Edit_M3=another program's key")
        self.assertIn(b"[Date]", lines)
        self.assertEqual(lines[-1], b"", "every line ends with CR LF")



def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


class LongRun(ReliabilityTestCase):
    """Hours of use in a minute: thousands of clipboard changes by another program and
    hundreds of slot saves, restores and deletes leave no open file and no growing memory."""

    def change_clipboard(self, text):
        """Another program takes the clipboard (the one before it gives it up and ends)."""
        owner = subprocess.Popen([str(XOWNER), f"UTF8_STRING={text}"], env=self.x.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        self.assertEqual(owner.stdout.readline(), b"ready\n")
        self.x.helpers.append(owner)
        return owner

    def reap(self):
        alive = []
        for proc in self.x.helpers:
            if proc.poll() is None:
                alive.append(proc)
            elif proc.stdout:
                proc.stdout.close()
        self.x.helpers[:] = alive

    def slot_round(self, app, n, text):
        owner = self.change_clipboard(text)
        # The indicator may still be green from the text before: wait for this one in the view.
        # Generous: on a busy machine an owner's answer can miss the reader's short wait.
        wait_until(lambda: app.view_text() == text.encode() + b"\r\n", timeout=15, what="the text in the view")
        self.assertEqual(app.indicator(), LIME)
        app.click(f"Button_M{n}")
        wait_until(lambda: app.slot_file(n).exists(), what=f"slot file {n}")
        self.assertEqual(app.slot_file(n).read_bytes(), text.encode() + b"\r\n")
        wait_until(lambda: app.indicator() == WHITE, what="the save's outcome (R enabled)")
        app.click(f"Button_R{n}")
        owner.wait(timeout=10)  # Kavirel took the clipboard back
        app.click(f"Button_R{n}", button=3)
        wait_until(lambda: self.x.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.process.pid),
                                          "--name", "^$", check=False), what="the pop-up menu")
        self.x.xdotool("key", "Down", "Return")
        wait_until(lambda: not app.slot_file(n).exists(), what=f"slot file {n} to be deleted")
        self.reap()

    def clipboard_storm(self, count):
        for i in range(count):
            self.change_clipboard(f"változás {i} " + "x" * (i % 500))
            if i % 50 == 0:
                self.reap()
        self.reap()

    def test_memory_and_open_files_stay_flat(self):
        app = self.kavirel()
        pid = app.process.pid
        # Warm up: everything the program loads once (fonts, the menu, tooltips) is loaded.
        self.clipboard_storm(50)
        for n in (1, 2):
            self.slot_round(app, n, f"warm-up {n}")
        fds, rss = open_files(pid), resident_mb(pid)

        self.clipboard_storm(2000)
        rounds = 60
        for i in range(rounds):
            self.slot_round(app, i % 20 + 1, f"kör {i} " + "é" * (i * 37 % 900))
        self.clipboard_storm(500)
        self.x.copy("vége")
        wait_until(lambda: app.indicator() == LIME, what="the last text in the view")

        fds_after, rss_after = open_files(pid), resident_mb(pid)
        print(f"\n  2550 clipboard changes, {rounds} rounds of save, restore and delete: open files {fds} -> {fds_after}, "
              f"resident memory {rss:.1f} MB -> {rss_after:.1f} MB")
        self.assertEqual(fds_after, fds, "no file or connection left open")
        self.assertLess(rss_after - rss, 40, "resident memory grew by more than 40 MB")
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
