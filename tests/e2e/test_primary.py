"""A middle-click pastes the PRIMARY selection (the text last selected anywhere) into the
editor and the notes. Kavirel reads it through its own reader with a short wait, so a
program that selected text and then hung never freezes the window, and text selected in
Kavirel's own window still pastes. The real program on a private Xvfb; xclip and
kavirel_xowner are the other programs, xdotool the user."""

import contextlib
import os
import re
import signal
import tempfile
import time

from harness import LIME, KavirelTestCase, wait_until

EDITOR = "első sor\r\nmásodik sor"
NOTE = "ab"
ERROR_BOX = "Kavirel"  # the error box's caption: the application's title
# Points inside a control, from its top-left corner, where a click places the text cursor.
EDITOR_LINE_1_END = (400, 8)      # right of the first line's text
EDITOR_LINE_2_START = (3, 24)
EDITOR_WORD_MASODIK = (20, 24)    # on "második"
NOTE_START = (4, 11)
NOTE_END = (100, 11)              # right of the note's text
NOTE_2_WORD_SAJAT = (12, 11)      # on "saját" in "saját szó"


class PrimaryTestCase(KavirelTestCase):
    def app_with_text(self):
        """The program with a two-line editor text and notes, loaded at start-up."""
        app = self.kavirel(start=False)
        app.storage.mkdir()
        app.editor_file.write_bytes(EDITOR.encode())
        app.notes_file.write_bytes(f"[Megjegyzes]\r\nEdit_M1={NOTE}\r\nEdit_M2=saját szó\r\n".encode())
        return app.start()

    def texts_at_shut_down(self, app):
        """The editor's text and note 1 as the program writes them when it closes."""
        self.assertEqual(app.close(), 0)
        notes = app.notes_file.read_bytes().decode()
        return app.editor_file.read_bytes().decode(), re.search(r"^Edit_M1=(.*)\r$", notes, re.M).group(1)

    def save_editor(self, app, button="Button_SzovegSzerkToVagolap", timeout=30):
        """Clicks a button that writes the editor file and returns the file once written: a
        new file shows that the program has handled everything before the click. (Every save
        replaces the file; a freed inode number comes back soon, the time stamp does not.)"""
        def identity():
            with contextlib.suppress(FileNotFoundError):
                stat = app.editor_file.stat()
                return stat.st_ino, stat.st_mtime_ns
            return None
        before = identity()
        app.click(button)
        wait_until(lambda: identity() not in (None, before), timeout=timeout,
                   what=f"{button} to write the editor file")
        return app.editor_file.read_bytes().decode()

    def select_in_own_window(self, app, box, point, word):
        """The user double-clicks a word in Kavirel's own window: Kavirel owns PRIMARY."""
        app.click(box, at=point, repeat=2)
        wait_until(lambda: self.x.paste(selection="primary") == word.encode(),
                   what=f"Kavirel to own PRIMARY with {word!r}")

    def primary_owner(self, data, silent=False, selections=("PRIMARY",)):
        return self.x.own({"UTF8_STRING": data}, silent=silent, selections=selections)


class MiddleClickPaste(PrimaryTestCase):
    def test_the_text_goes_where_the_click_places_the_cursor(self):
        xclip = lambda test, app: test.x.copy("új", selection="primary")
        # An owner offering only STRING: the Latin-1 text is pasted as the characters it means.
        latin1 = lambda test, app: test.x.own({"STRING": b"\xe1rv\xedz"}, selections=("PRIMARY",))
        nobody = lambda test, app: test.assertIsNone(test.x.paste(selection="primary"), "PRIMARY has no owner")
        own_note = lambda test, app: test.select_in_own_window(app, "Edit_M2", NOTE_2_WORD_SAJAT, "saját")
        own_editor = lambda test, app: test.select_in_own_window(
            app, "Memo_SzovegSzerkeszto", EDITOR_WORD_MASODIK, "második")
        # Typing "+" right after the middle-click shows where the cursor was left, and that
        # the clicked box took the keyboard focus, as it does in Qt.
        cases = [
            # name, who owns PRIMARY, box, point, editor and note 1 at shut-down
            ("editor, end of the first line", xclip, "Memo_SzovegSzerkeszto", EDITOR_LINE_1_END,
             "első sorúj+\r\nmásodik sor", NOTE),
            ("editor, start of the second line", xclip, "Memo_SzovegSzerkeszto", EDITOR_LINE_2_START,
             "első sor\r\núj+második sor", NOTE),
            ("note, start", xclip, "Edit_M1", NOTE_START, EDITOR, "új+ab"),
            ("note, end", xclip, "Edit_M1", NOTE_END, EDITOR, "abúj+"),
            ("owner with Latin-1 text only", latin1, "Memo_SzovegSzerkeszto", EDITOR_LINE_1_END,
             "első sorárvíz+\r\nmásodik sor", NOTE),
            ("nobody owns PRIMARY: the click only places the cursor", nobody, "Memo_SzovegSzerkeszto",
             EDITOR_LINE_2_START, "első sor\r\n+második sor", NOTE),
            # Kavirel serves its own selection from the event loop the paste runs in.
            ("selected in our own note, pasted into the editor", own_note, "Memo_SzovegSzerkeszto",
             EDITOR_LINE_1_END, "első sorsaját+\r\nmásodik sor", NOTE),
            ("selected in our own editor, pasted into a note", own_editor, "Edit_M1", NOTE_END,
             EDITOR, "abmásodik+"),
        ]
        for name, source, box, point, editor, note in cases:
            with self.subTest(name):
                app = self.app_with_text()
                source(self, app)
                app.click(box, button=2, at=point)
                self.x.xdotool("type", "+")
                self.assertEqual(self.texts_at_shut_down(app), (editor, note))
                self.tearDown()
                self.setUp()

    def test_the_read_only_clipboard_view_takes_no_paste(self):
        app = self.app_with_text()
        self.x.copy("vágólap")
        wait_until(lambda: app.indicator() == LIME, what="the clipboard text in the view")
        self.x.copy("új", selection="primary")
        app.click("Memo_Vagolap", button=2)
        app.click("Button_VagolapToSzovegSzerk")  # the view's text into the editor and its file
        wait_until(lambda: app.editor_file.read_bytes() != EDITOR.encode(), what="the view's text in the editor file")
        self.assertEqual(app.editor_file.read_bytes(), "vágólap\r\n".encode())


class SilentPrimaryOwner(PrimaryTestCase):
    """A program selected text and hangs: it owns PRIMARY and answers no request. A
    middle-click pastes nothing and keeps the text there, the next click or key takes effect
    while the program still hangs, and its answers when it wakes up (SIGUSR1) paste nothing
    afterwards."""

    def test_nothing_is_pasted_and_the_next_action_takes_effect(self):
        type_x = lambda app: self.x.xdotool("type", "x")
        clear_editor = lambda app: app.click("Button_SovegSzerkTorles")
        cases = [
            # name, what the hung program owns, middle-clicks (box, point), the next action,
            # editor and note 1 at shut-down
            ("editor, then typing", ("PRIMARY",), [("Memo_SzovegSzerkeszto", EDITOR_LINE_1_END)], type_x,
             "első sorx\r\nmásodik sor", NOTE),
            ("note, then typing", ("PRIMARY",), [("Edit_M1", NOTE_START)], type_x, EDITOR, "xab"),
            ("editor, then the editor's clear button", ("PRIMARY",),
             [("Memo_SzovegSzerkeszto", EDITOR_LINE_1_END)], clear_editor, "", NOTE),
            # The second click comes while the owner's silence is remembered.
            ("editor twice, then typing", ("PRIMARY",),
             [("Memo_SzovegSzerkeszto", EDITOR_LINE_1_END), ("Memo_SzovegSzerkeszto", EDITOR_LINE_2_START)],
             type_x, "első sor\r\nxmásodik sor", NOTE),
            ("hung program holds the clipboard too", ("CLIPBOARD", "PRIMARY"),
             [("Memo_SzovegSzerkeszto", EDITOR_LINE_1_END)], type_x, "első sorx\r\nmásodik sor", NOTE),
        ]
        delays = []
        for name, holds, clicks, action, editor, note in cases:
            with self.subTest(name):
                app = self.app_with_text()
                owner = self.primary_owner("soha", silent=True, selections=holds)
                clicked = time.monotonic()
                for box, point in clicks:
                    app.click(box, button=2, at=point)
                action(app)
                self.assertEqual(self.save_editor(app), editor)
                delays.append(time.monotonic() - clicked)
                self.assertIsNone(owner.poll(), "the hung program still owns PRIMARY")

                owner.send_signal(signal.SIGUSR1)  # it answers the requests it kept waiting
                time.sleep(1)
                self.assertEqual(self.texts_at_shut_down(app), (editor, note), "nothing was pasted late")
                self.tearDown()
                self.setUp()
        print(f"\n  actions after a middle-click with a hung PRIMARY owner took effect after "
              f"{', '.join(f'{d:.3f}' for d in delays)} s")


class TricklingPrimaryOwner(PrimaryTestCase):
    def test_nothing_is_pasted_until_the_text_is_complete_then_all_of_it(self):
        text = b"".join(b"line %04d of a selection sent in pieces\n" % n for n in range(4000))  # 160 kB
        app = self.app_with_text()
        with tempfile.NamedTemporaryFile(prefix="kavirel-primary-") as source:
            source.write(text)
            source.flush()
            self.x.own({}, selections=("PRIMARY",),
                       options=("--incr", "--chunk", "16384", "--every", "400", "--file", f"UTF8_STRING={source.name}"))
        # The first middle-click starts the read and pastes nothing; the keys after it work.
        app.click("Memo_SzovegSzerkeszto", button=2, at=EDITOR_LINE_1_END)
        self.x.xdotool("type", "+")
        self.assertEqual(self.save_editor(app), "első sor+\r\nmásodik sor")
        # Once the text is complete, a middle-click pastes it whole.
        def pasted():
            app.click("Memo_SzovegSzerkeszto", button=2, at=EDITOR_LINE_2_START)
            return self.save_editor(app) != "első sor+\r\nmásodik sor"
        wait_until(pasted, timeout=60, interval=1, what="the selection to be pasted")
        editor, _ = self.texts_at_shut_down(app)
        self.assertEqual(editor.replace("\r\n", "\n"), "első sor+\n" + text.decode() + "második sor")


class ClipboardLeftAlone(PrimaryTestCase):
    """Reading PRIMARY leaves the clipboard's own bookkeeping alone: the poll does not read
    the clipboard again, and a clipboard owner that does not answer stays refused."""

    def test_middle_click_pastes_never_make_the_poll_read_the_clipboard_again(self):
        app = self.app_with_text()
        clipboard_owner = self.x.own({"UTF8_STRING": "vágólap"})
        wait_until(lambda: app.indicator() == LIME, what="the clipboard text in the view")

        hung = self.primary_owner("késve", silent=True)
        app.click("Memo_SzovegSzerkeszto", button=2, at=EDITOR_LINE_1_END)
        self.assertEqual(self.save_editor(app, "Button_SovegSzerkTorles"), "")  # the paste is over
        hung.send_signal(signal.SIGUSR1)  # a late answer for a middle-click long over
        time.sleep(1)
        self.x.copy("új", selection="primary")  # another owner of PRIMARY
        app.click("Memo_SzovegSzerkeszto", button=2, at=EDITOR_LINE_2_START)
        self.select_in_own_window(app, "Edit_M2", NOTE_2_WORD_SAJAT, "saját")
        app.click("Edit_M1", button=2, at=NOTE_END)
        time.sleep(1)  # a poll woken by any of that would have read the clipboard by now

        # Taking the clipboard ends the owner, which says how often it was read.
        app.click("Button_SzovegSzerkToVagolap")
        clipboard_owner.wait(timeout=10)
        os.set_blocking(clipboard_owner.stdout.fileno(), True)
        self.assertIn(b"in 1 requests", clipboard_owner.stdout.read(), "the clipboard was read once, when it changed")
        self.assertEqual(self.texts_at_shut_down(app), ("új", "absaját"))

    def test_a_hung_clipboard_owner_keeps_its_text_for_pastes_and_is_cleared_at_once(self):
        app = self.app_with_text()
        owner = self.x.own({"UTF8_STRING": "vágólap"})
        wait_until(lambda: app.indicator() == LIME, what="the clipboard text in the view")
        # The owner hangs without giving up the clipboard. Its text has been read, and it is
        # still the clipboard's text: a paste takes it without asking the owner again.
        owner.send_signal(signal.SIGUSR2)
        said = bytearray()

        def hung():
            with contextlib.suppress(BlockingIOError):
                said.extend(os.read(owner.stdout.fileno(), 64))
            return b"silent\n" in said
        wait_until(hung, what="the clipboard owner to hang")
        app.click("Memo_SzovegSzerkeszto", at=EDITOR_LINE_2_START)
        self.x.xdotool("key", "ctrl+v")

        self.x.copy("új", selection="primary")
        app.click("Memo_SzovegSzerkeszto", button=2, at=EDITOR_LINE_1_END)
        app.click("Button_Torles")  # "Vágólap törlése" needs nobody's consent
        owner.wait(timeout=10)
        self.assertIsNone(self.x.paste(), "nobody owns the clipboard")
        self.assertEqual(app.windows_named(ERROR_BOX), [])
        self.assertEqual(self.texts_at_shut_down(app), ("első sorúj\r\nvágólapmásodik sor", NOTE))
