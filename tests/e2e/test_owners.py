"""Clipboard owners that make a reader wait: one that trickles its text in pieces, one that
stops half-way, one that never answers, one that offers gigabytes, one that answers with
something that is no text. The window never waits for them: clicks take effect while a
transfer runs, setting and clearing the clipboard never depend on the old owner, a text
shows once it is complete, and what is not text or too large is never shown. The real
program on a private Xvfb; kavirel_xowner plays the owners, xclip and xdotool the rest."""

import os
import signal
import subprocess
import tempfile
import time

from harness import LIME, WHITE, KavirelTestCase, wait_until

ERROR_BOX = "Kavirel"  # the error box's caption: the application's title
# The text kavirel_xowner generates: this line over and over, cut at the size.
LINE = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
# 2 MiB in pieces of 64 KiB, one every 400 ms: about 13 s, as from a remote program.
TRICKLE = ("--incr", "--chunk", "65536", "--every", "400", "--generate", "UTF8_STRING=2M")
# A quarter of the text, then nothing more, while the owner keeps the clipboard.
STALL = ("--incr", "--chunk", "65536", "--stall-after", "512K", "--generate", "UTF8_STRING=2M")
# 3 GiB, its size announced; and a text without end that announces no size.
GIGABYTES = ("--incr", "--chunk", "262144", "--generate", "UTF8_STRING=3G")
ENDLESS = ("--incr", "--chunk", "262144", "--generate", "UTF8_STRING=endless")
NOTICE_COLOUR = (255, 240, 160)  # the pale yellow of the view's notice


def generated(size):
    return (LINE * (size // len(LINE) + 1))[:size]


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


class OwnersTestCase(KavirelTestCase):
    def owner(self, options, targets=None):
        """kavirel_xowner with these options owns the clipboard; returns once it owns it."""
        return self.x.own(targets or {}, options=options)

    def error_boxes(self, app):
        return app.windows_named(ERROR_BOX)

    def dismiss_error_box(self, app):
        box = app.find_window(ERROR_BOX)
        self.x.press(box, "Return")
        wait_until(lambda: self.error_boxes(app) == [], what="the error box to close")

    def notice_shown(self, app):
        """Whether the clipboard view shows its notice, as the screen shows it."""
        left, top, width, height = app.layout["Memo_Vagolap"]
        ox, oy = app.origin()
        rgb = self.x.run("import", "-window", "root", "-crop", f"{width}x{height}+{ox + left}+{oy + top}",
                         "-depth", "8", "rgb:-").stdout
        pixels = zip(rgb[0::3], rgb[1::3], rgb[2::3])
        return sum(1 for pixel in pixels if pixel == NOTICE_COLOUR) > 200

    def start_with_files(self):
        """The program with slot 1 and the scratch editor stored."""
        app = self.kavirel(start=False)
        app.storage.mkdir()
        app.slot_file(1).write_bytes(b"slot one")
        app.editor_file.write_bytes(b"editor text")
        return app.start()

    def show(self, app, text):
        """Another program copies text; returns once the view shows it."""
        self.x.copy(text)
        wait_until(lambda: app.view_text() == text.encode() + b"\r\n", timeout=30, what=f"{text!r} in the view")


class SlowOwners(OwnersTestCase):
    def test_a_trickled_text_shows_once_complete_and_the_window_answers_meanwhile(self):
        app = self.kavirel()
        self.show(app, "abc")
        owner = self.owner(TRICKLE)
        time.sleep(1)  # the poll has met the owner and its transfer runs

        # A save button takes effect while the text is still on its way: the view still
        # shows the old text once the click is over.
        app.click("Button_M2")
        wait_until(lambda: app.slot_file(2).exists(), what="slot file 2")
        self.assertEqual(app.slot_file(2).read_bytes(), b"abc\r\n")
        self.assertEqual(app.view_text(), b"abc\r\n", "the click came before the transfer's end")
        # Ctrl+T reads: the text is not there yet, and it says so.
        self.x.xdotool("key", "--clearmodifiers", "ctrl+t")
        self.dismiss_error_box(app)
        self.assertIsNone(owner.poll(), "the owner still holds the clipboard")

        expected = generated(2 << 20) + b"\r\n"
        wait_until(lambda: app.view_text(timeout=60) == expected, timeout=120, interval=0.5, what="the trickled text")
        self.assertEqual(app.indicator(), LIME)
        self.assertEqual(self.error_boxes(app), [])
        self.assertEqual(app.close(), 0)

    def test_a_read_superseded_by_a_new_owner_never_shows(self):
        app = self.kavirel()
        self.show(app, "abc")
        # The first owner goes on with its transfer after it lost the clipboard, and ends
        # once that is over (or given up by the reader).
        first = self.owner(("--linger", "--incr", "--chunk", "65536", "--every", "100", "--generate",
                            "UTF8_STRING=1M"))
        time.sleep(0.5)
        self.x.own({"UTF8_STRING": "the second owner"})
        wait_until(lambda: app.view_text() == b"the second owner\r\n", timeout=30, what="the second owner's text")
        first.wait(timeout=30)
        time.sleep(1)  # the first text would have come by now
        self.assertEqual(app.view_text(), b"the second owner\r\n")
        self.assertEqual(self.error_boxes(app), [])

    def test_a_large_text_copied_over_our_own_arrives(self):
        # Qt learns that it lost the clipboard later than the server's word comes: the read of
        # the new owner's text must go on. Asked for it again while it still sends the first
        # answer, xclip answers nobody any more, and the text never came.
        app = self.start_with_files()
        for round in range(4):
            app.click("Button_R1")
            wait_until(lambda: app.indicator() == WHITE, what="the restored slot counted as seen")
            text = generated(20 << 20) + f"round {round}".encode()
            with tempfile.NamedTemporaryFile(prefix="kavirel-copied-") as source:
                source.write(text)
                source.flush()
                xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", source.name],
                                         env=self.x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.x.helpers.append(xclip)
                wait_until(lambda: app.indicator() == LIME, timeout=60, what=f"copied text {round} in the view")
        self.assertEqual(self.x.paste(), text)
        self.assertEqual(self.error_boxes(app), [])

    def test_a_stalled_transfer_leaves_the_view_until_another_owner_comes(self):
        app = self.kavirel()
        self.show(app, "abc")
        app.click("Button_M1")  # seen: the indicator turns white
        wait_until(lambda: app.indicator() == WHITE, what="white indicator")
        owner = self.owner(STALL)
        time.sleep(2)  # a quarter of the text has come, and nothing more will
        self.assertEqual(app.view_text(), b"abc\r\n")
        self.assertEqual(app.indicator(), WHITE, "no false change")
        self.assertEqual(self.error_boxes(app), [], "the poll says nothing")
        self.x.xdotool("key", "--clearmodifiers", "ctrl+t")
        self.dismiss_error_box(app)
        self.assertEqual(app.view_text(), b"abc\r\n", "Ctrl+T left the view alone")

        # (Not xclip: it asks the stalled owner before it owns the clipboard, and waits.)
        self.x.own({"UTF8_STRING": "after the stall"})
        wait_until(lambda: app.view_text() == b"after the stall\r\n", timeout=30, what="the next owner's text")
        owner.wait(timeout=10)
        self.assertEqual(app.indicator(), LIME)
        self.assertEqual(app.close(), 0)


class SetsAndClears(OwnersTestCase):
    """X11 has no clipboard lock: taking or dropping the selection needs nobody's consent."""

    def test_sets_and_clears_take_effect_whatever_the_owner_does(self):
        today = time.strftime("%Y-%m-%d")
        silent = lambda test: test.x.own({"UTF8_STRING": "soha"}, silent=True)
        cases = [
            # owner, button, what the clipboard then holds (None: nothing, nobody owns it)
            ("silent", silent, "Button_DatumotAVagolapra", f"{today} ".encode()),
            ("silent", silent, "Button_R1", b"slot one"),
            ("silent", silent, "Button_SzovegSzerkToVagolap", b"editor text"),
            ("silent", silent, "Button_Torles", None),
            ("trickling", lambda test: test.owner(TRICKLE), "Button_DatumotZarojelbenAVagolapra",
             f"[{today}]\r\n".encode()),
            ("stalled", lambda test: test.owner(STALL), "Button_Torles", None),
            ("offering gigabytes", lambda test: test.owner(GIGABYTES), "Button_R1", b"slot one"),
        ]
        for name, make_owner, button, expected in cases:
            with self.subTest(f"{name} owner, {button}"):
                app = self.start_with_files()
                owner = make_owner(self)
                time.sleep(1)  # the poll meets the owner first, as it would in real use
                app.click(button)
                owner.wait(timeout=10)  # it lost the clipboard
                if expected is None:
                    wait_until(lambda: app.view_text() in (b"", b"\r\n"), what="the view to be emptied")
                    self.assertIsNone(self.x.paste(), "nobody owns the clipboard")
                else:
                    wait_until(lambda: self.x.paste() == expected, what=f"the clipboard to hold {expected!r}")
                self.assertEqual(self.error_boxes(app), [])
                self.assertEqual(app.close(), 0)
                self.tearDown()
                self.setUp()


class HugeOffers(OwnersTestCase):
    def test_a_text_beyond_the_limit_is_not_taken_in_and_the_view_says_so(self):
        cases = [("3 GiB, its size announced", GIGABYTES), ("without end, no size announced", ENDLESS)]
        for name, options in cases:
            with self.subTest(name):
                app = self.kavirel()
                self.show(app, "before")
                self.assertFalse(self.notice_shown(app))
                owner = self.owner(options)
                wait_until(lambda: self.notice_shown(app), timeout=180, interval=0.5, what="the notice")
                # The window answers, its view and slots as they were; the partial text is
                # not kept.
                app.click("Button_M2")
                wait_until(lambda: app.slot_file(2).exists(), what="slot file 2")
                self.assertEqual(app.slot_file(2).read_bytes(), b"before\r\n", "the notice is not saved")
                self.assertEqual(app.view_text(), b"before\r\n")
                self.assertLess(resident_mb(app.process.pid), 256, "the refused text was let go")
                self.assertIsNone(owner.poll(), "the owner still holds the clipboard")
                self.assertEqual(self.error_boxes(app), [])

                self.x.own({"UTF8_STRING": "after"})
                wait_until(lambda: app.view_text() == b"after\r\n", timeout=30, what="the next text")
                self.assertFalse(self.notice_shown(app), "the notice went with the next text")
                self.assertEqual(app.close(), 0)
                self.tearDown()
                self.setUp()


class NotText(OwnersTestCase):
    def test_answers_that_are_no_text_count_as_no_text_form(self):
        garbage = lambda kind: ("--not-text", f"UTF8_STRING={kind}", "--not-text", f"STRING={kind}")
        cases = [
            # name, owner's options, its targets, the text read
            ("32-bit items", garbage("int32"), {}, b""),
            ("16-bit items", garbage("int16"), {}, b""),
            ("an atom list", garbage("atoms"), {}, b""),
            ("8-bit items typed image/png", garbage("png"), {}, b""),
            ("UTF-8 answered wrongly, Latin-1 text beside it", ("--not-text", "UTF8_STRING=atoms"),
             {"STRING": b"\xe1rv\xedz"}, "árvíz".encode()),
        ]
        for name, options, targets, text in cases:
            with self.subTest(name):
                app = self.kavirel()
                self.show(app, "abc")
                owner = self.owner(options, targets)
                wait_until(lambda: app.view_text() == text + b"\r\n", timeout=30, what="the view to follow")
                self.assertEqual(app.indicator(), LIME if text else WHITE)
                # Ctrl+T puts the view's text on the clipboard, never the owner's garbage.
                self.x.xdotool("key", "--clearmodifiers", "ctrl+t")
                owner.wait(timeout=10)
                wait_until(lambda: self.x.paste() == text + b"\r\n", what="the converted text")
                self.assertEqual(self.error_boxes(app), [])
                self.assertEqual(app.close(), 0)
                self.tearDown()
                self.setUp()


if __name__ == "__main__":
    import unittest
    unittest.main()
