"""Nothing the user types is lost: a pasted line break in a note, a crash or a forced kill, the
X server going away, and bytes that are not UTF-8 in the editor. The real program on a private
Xvfb; xclip holds what is pasted, xdotool is the user."""

import os
import signal
import time

from harness import LIME, Kavirel, KavirelTestCase, XServer, wait_until

BREAKS = {"CR LF": "\r\n", "LF": "\n", "CR": "\r"}


class TypingTestCase(KavirelTestCase):
    def box_text(self, app, name):
        """What a note or the editor shows, as the user would copy it out: Ctrl+A, Ctrl+C."""
        self.x.copy("-")
        app.click(name)
        self.x.press(app.window, "ctrl+a", "ctrl+c")
        return wait_until(lambda: (self.x.paste() or b"-") != b"-" and self.x.paste(),
                          what=f"the text of {name} on the clipboard").decode()

    def type(self, app, name, *words):
        """Clicks the box and types; a word "Return" is the Enter key."""
        app.click(name)
        for word in words:
            if word == "Return":
                self.x.xdotool("key", "Return")
            else:
                self.x.xdotool("type", "--delay", "20", word)

    @staticmethod
    def note_in_file(app, n):
        if not app.notes_file.exists():
            return None
        for line in app.notes_file.read_bytes().split(b"\r\n"):
            if line.startswith(f"Edit_M{n}=".encode()):
                return line.split(b"=", 1)[1]
        return None


class PastedLineBreaks(TypingTestCase):
    def test_a_pasted_line_break_is_one_space_in_the_box_the_file_and_after_a_restart(self):
        for name, brk in BREAKS.items():
            with self.subTest(name):
                app = self.kavirel()
                self.x.copy(f"line1{brk}line2 ő")
                app.click("Edit_M3")
                self.x.press(app.window, "ctrl+v")
                self.assertEqual(self.box_text(app, "Edit_M3"), "line1 line2 ő")
                self.assertEqual(app.close(), 0)
                notes = app.notes_file.read_bytes()
                self.assertIn("\r\nEdit_M3=line1 line2 ő\r\nEdit_M4=\r\n".encode(), notes)
                stray = [line for line in notes.split(b"\r\n") if line and b"=" not in line and b"[" not in line]
                self.assertEqual(stray, [], "a stray line in the notes file")
                again = self.kavirel(folder=app.folder)
                self.assertEqual(self.box_text(again, "Edit_M3"), "line1 line2 ő")
                self.assertEqual(again.close(), 0)

    def test_breaks_at_the_ends_of_the_note_go_and_the_cursor_stays_after_the_paste(self):
        app = self.kavirel()
        self.type(app, "Edit_M1", "ab")
        self.x.xdotool("key", "Left")
        self.x.copy("\r\nx\ny\r\n")
        self.x.press(app.window, "ctrl+v")
        self.x.xdotool("type", "!")
        # "a" + "\r\nx\ny\r\n" + "b": the breaks inside the note are spaces.
        self.assertEqual(self.box_text(app, "Edit_M1"), "a x y !b")


class ForcedEnd(TypingTestCase):
    def test_a_kill_a_few_seconds_after_typing_loses_nothing(self):
        app = self.kavirel()
        self.type(app, "Edit_M2", "jegyzet")
        self.type(app, "Memo_SzovegSzerkeszto", "first line", "Return", "second")
        typed = time.monotonic()
        # Written with no close, no signal: only the autosave writes now.
        wait_until(lambda: app.editor_file.exists() and app.editor_file.read_bytes() == b"first line\r\nsecond"
                   and self.note_in_file(app, 2) == b"jegyzet", timeout=20, what="the autosave")
        print(f"\n  autosaved {time.monotonic() - typed:.2f} s after the last key")
        app.process.send_signal(signal.SIGKILL)
        app.process.wait()

        again = self.kavirel(folder=app.folder)
        self.assertEqual(self.box_text(again, "Edit_M2"), "jegyzet")
        self.assertEqual(self.box_text(again, "Memo_SzovegSzerkeszto"), "first line\nsecond")

    def test_nothing_is_written_while_nothing_is_typed(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        app.editor_file.write_bytes(b"kept")
        app.notes_file.write_bytes(b"[Megjegyzes]\r\nEdit_M1=kept\r\n")
        before = (app.editor_file.stat().st_mtime_ns, app.notes_file.stat().st_mtime_ns)
        app.start()
        self.x.copy("a new clipboard text")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        time.sleep(4)
        self.assertEqual((app.editor_file.stat().st_mtime_ns, app.notes_file.stat().st_mtime_ns), before)


class DisplayGoesAway(TypingTestCase):
    def test_killing_the_x_server_under_the_program_keeps_what_was_typed(self):
        x = XServer()
        try:
            app = Kavirel(x)
            self.instances.append(app)
            app.start()
            self.x, saved_x = x, self.x
            try:
                self.type(app, "Edit_M5", "note5")
                self.type(app, "Memo_SzovegSzerkeszto", "typed just now")
            finally:
                self.x = saved_x
            # At once, before the autosave (a second of quiet) could write the editor.
            self.assertFalse(app.editor_file.exists())
            x.process.kill()
            x.process.wait()
            app.process.wait(timeout=30)
            self.assertEqual(app.editor_file.read_bytes(), b"typed just now")
            self.assertEqual(self.note_in_file(app, 5), b"note5")
            self.assertIn(b"The X11 connection broke", app.log.read_bytes())
        finally:
            x.stop()


class EightBitBytes(TypingTestCase):
    def test_a_byte_that_is_not_utf8_survives_typing_elsewhere(self):
        text = b"caf\xe9 au lait\r\n\xe1rv\xedzt\xfbr\xf5 \xc5\x91"  # Latin-1 bytes, then a real ő
        app = self.kavirel(start=False)
        app.storage.mkdir()
        app.slot_file(1).write_bytes(text)
        app.notes_file.write_bytes(b"[Megjegyzes]\r\nEdit_M1=caf\xe9\r\n")
        app.start()
        # A slot of an 8-bit system restored into the editor, as the user would do it.
        app.click("Button_R1")
        wait_until(lambda: self.x.paste(target="text/plain") == text, what="slot 1 on the clipboard")
        app.click("Button_VagolapToSzovegSzerk")
        wait_until(lambda: app.editor_file.exists() and app.editor_file.read_bytes() == text,
                   what="the slot in the editor")
        app.click("Memo_SzovegSzerkeszto")
        self.x.xdotool("key", "ctrl+End")
        self.x.xdotool("type", "!")
        app.click("Edit_M1")
        self.x.xdotool("key", "End")
        self.x.xdotool("type", "s")
        self.assertEqual(app.close(), 0)
        self.assertEqual(app.editor_file.read_bytes(), text + b"!")
        self.assertEqual(self.note_in_file(app, 1), b"caf\xe9s")
