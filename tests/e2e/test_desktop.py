"""Kavirel as a desktop program on Linux: scripts/install.sh puts the program, its menu entry and
its icon where desktops look for them (in a temporary HOME), a real launcher (GLib's `gio
launch`) starts it from the entry, the window carries the icon and the name task bars show, and
scripts/uninstall.sh removes the program but never the user's files."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from harness import BUILD, REPO, KavirelTestCase, wait_until

sys.path.insert(0, str(REPO / "tests" / "tools"))
import kavirel_wm_icon  # noqa: E402

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# Names that a desktop entry must quote and escape: a space, a quote, a dollar, a backslash.
AWKWARD_FOLDER = 'Kavirel "próba" $HOME \\ mappa'


def read_entry(path):
    """The keys of a desktop entry's [Desktop Entry] group, values as written."""
    keys = {}
    group = None
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


def png_size(path):
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", data[16:24])


class DesktopTestCase(KavirelTestCase):
    def setUp(self):
        super().setUp()
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-desktop-"))
        self.home = self.root / "home"
        self.home.mkdir()
        self.launched = []

    def tearDown(self):
        for pid in self.launched:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        super().tearDown()
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, **overrides):
        env = dict(self.x.env, HOME=str(self.home), KAVIREL_BUILD_DIR=str(BUILD))
        for name in ("KAVIREL_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            env.pop(name, None)
        env.update(overrides)
        return env

    def script(self, name, env, check=True):
        result = subprocess.run(["bash", str(REPO / "scripts" / name)], env=env, capture_output=True, text=True,
                                timeout=120, stdin=subprocess.DEVNULL)
        if check and result.returncode != 0:
            self.fail(f"{name} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
        return result

    def launch(self, entry, env):
        """Starts the program as a desktop menu does, through GLib's reading of the entry; gives
        the window and the process id."""
        subprocess.run(["gio", "launch", str(entry)], env=env, check=True, timeout=30, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def window():
            out = self.x.xdotool("search", "--onlyvisible", "--name", "^Kavirel v2015-06-06$", check=False)
            return out.split()[0] if out else None
        found = wait_until(window, timeout=15, what="the window started from the menu entry")
        pid = int(self.x.xdotool("getwindowpid", found))
        self.launched.append(pid)
        return found, pid

    def close(self, window, pid):
        subprocess.run([str(BUILD / "tests" / "kavirel_xclose"), window], env=self.x.env, check=True)
        wait_until(lambda: not pathlib.Path(f"/proc/{pid}").exists() or
                   "zombie" in pathlib.Path(f"/proc/{pid}/status").read_text().lower(),
                   timeout=15, what="the program to end")


class Install(DesktopTestCase):
    def test_the_menu_entry_starts_the_installed_program_whose_window_carries_icon_and_name(self):
        program_folder = self.root / "opt" / AWKWARD_FOLDER
        env = self.env(KAVIREL_HOME=str(program_folder), XDG_DATA_HOME=str(self.root / "data"))
        self.script("install.sh", env)

        executable = program_folder / "Kavirel"
        self.assertEqual(executable.read_bytes(), (BUILD / "qt" / "Kavirel").read_bytes())
        entry = self.root / "data" / "applications" / "kavirel.desktop"
        validation = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        keys = read_entry(entry)
        self.assertEqual(keys["Type"], "Application")
        self.assertEqual(keys["Name"], "Kavirel")
        self.assertIn("vágólap", keys["Comment"], "a Hungarian comment")
        self.assertEqual(keys["Categories"], "Utility;")
        self.assertEqual(keys["Icon"], "kavirel")

        icons = self.root / "data" / "icons" / "hicolor"
        for size in ICON_SIZES:
            self.assertEqual(png_size(icons / f"{size}x{size}" / "apps" / "kavirel.png"), (size, size))
        self.assertEqual((icons / "scalable" / "apps" / "kavirel.svg").read_bytes(),
                         (REPO / "icons" / "kavirel.svg").read_bytes())

        window, pid = self.launch(entry, env)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), str(executable))
        wm_class = self.x.run("xprop", "-id", window, "WM_CLASS").stdout.decode()
        self.assertEqual(wm_class.split("=", 1)[1].split(",")[1].strip().strip('"'), keys["StartupWMClass"])
        icon_name = self.x.run("xprop", "-id", window, "_NET_WM_ICON_NAME").stdout.decode()
        self.assertEqual(icon_name.split("=", 1)[1].strip(), '"Kavirel"')
        shown = {(w, h): kavirel_wm_icon.green_share(pixels)
                 for w, h, pixels in kavirel_wm_icon.icons(window, self.x.env)}
        self.assertEqual(sorted(shown), [(s, s) for s in ICON_SIZES])
        for size, green in shown.items():
            self.assertGreater(green, 0.05, f"the green dot of the {size} icon")
        self.close(window, pid)
        self.assertTrue((program_folder / "Kavirel.ini").exists(), "the program keeps its files in its folder")

    def test_where_the_entry_goes_when_the_data_folder_is_not_set_or_not_absolute(self):
        default = self.home / ".local" / "share"
        for data_home, expected in ((None, default), ("", default), ("relative/data", default),
                                    (str(self.root / "data"), self.root / "data")):
            with self.subTest(XDG_DATA_HOME=data_home):
                env = self.env() if data_home is None else self.env(XDG_DATA_HOME=data_home)
                self.script("install.sh", env)
                entry = expected / "applications" / "kavirel.desktop"
                self.assertTrue(entry.exists())
                self.assertEqual(read_entry(entry)["Exec"], f'"{self.home}/.local/opt/kavirel/Kavirel"')
                self.assertTrue((expected / "icons" / "hicolor" / "48x48" / "apps" / "kavirel.png").exists())
                shutil.rmtree(expected)

    def test_a_folder_that_menus_cannot_start_a_program_from_is_refused(self):
        program_folder = self.root / "100% mine"
        result = self.script("install.sh", self.env(KAVIREL_HOME=str(program_folder)), check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("KAVIREL_HOME", result.stderr)
        self.assertFalse(program_folder.exists())
        self.assertFalse((self.home / ".local").exists())


USER_FILES = {
    "Kavirel.ini": b"[Date]\r\nDate=2015-06-06\r\n[Megjegyzes]\r\nEdit_M1=bev\xc3\xa1s\xc3\xa1rl\xc3\xb3lista\r\n",
    "Clipboard Text Files/ClipboardText01.txt": b"egy\r\n",
    "Clipboard Text Files/ClipboardTextEditor.txt": b"szerkeszt\xc5\x91\r\n",
}


class Uninstall(DesktopTestCase):
    def install_with_user_files(self, env, program_folder):
        self.script("install.sh", env)
        for name, data in USER_FILES.items():
            (program_folder / name).parent.mkdir(parents=True, exist_ok=True)
            (program_folder / name).write_bytes(data)

    def assert_user_files_untouched(self, program_folder):
        for name, data in USER_FILES.items():
            self.assertEqual((program_folder / name).read_bytes(), data, name)

    def test_uninstall_removes_program_and_entries_and_keeps_the_users_files(self):
        program_folder = self.root / "opt" / AWKWARD_FOLDER
        config = self.root / "config"
        env = self.env(KAVIREL_HOME=str(program_folder), XDG_CONFIG_HOME=str(config))
        self.install_with_user_files(env, program_folder)
        data = self.home / ".local" / "share"
        # The desktop's settings copied the entry to start Kavirel at log-in; another program's
        # entry and icon live beside Kavirel's.
        (config / "autostart").mkdir(parents=True)
        shutil.copy(data / "applications" / "kavirel.desktop", config / "autostart" / "kavirel.desktop")
        others = [config / "autostart" / "other.desktop", data / "applications" / "other.desktop",
                  data / "icons" / "hicolor" / "48x48" / "apps" / "other.png"]
        for other in others:
            other.write_text("another program's")

        self.script("install.sh", env)  # installing again keeps everything of the user's
        self.assert_user_files_untouched(program_folder)
        result = self.script("uninstall.sh", env)

        self.assertFalse((program_folder / "Kavirel").exists())
        self.assertFalse((data / "applications" / "kavirel.desktop").exists())
        self.assertFalse((config / "autostart" / "kavirel.desktop").exists())
        self.assertEqual(sorted(p.name for p in (data / "icons").rglob("kavirel.*")), [])
        for other in others:
            self.assertEqual(other.read_text(), "another program's")
        self.assert_user_files_untouched(program_folder)
        self.assertEqual(sorted(p.name for p in program_folder.iterdir()), ["Clipboard Text Files", "Kavirel.ini"])
        self.assertIn(str(program_folder), result.stdout, "the user is told where the files stay")

        self.script("install.sh", env)  # and a new install finds them where they were
        self.assert_user_files_untouched(program_folder)

    def test_an_autostart_entry_for_another_copy_is_left_alone(self):
        env = self.env()
        self.script("install.sh", env)
        autostart = self.home / ".config" / "autostart" / "kavirel.desktop"
        autostart.parent.mkdir(parents=True)
        autostart.write_text('[Desktop Entry]\nType=Application\nName=Kavirel\nExec="/elsewhere/Kavirel"\n')
        self.script("uninstall.sh", env)
        self.assertTrue(autostart.exists())
        self.assertFalse((self.home / ".local" / "opt" / "kavirel").exists(), "an empty program folder goes")

    def test_a_running_copy_updated_or_uninstalled_under_it_saves_its_notes_in_its_folder(self):
        for script in ("install.sh", "uninstall.sh"):
            with self.subTest(while_running=script):
                program_folder = self.root / f"opt-{script}"
                env = self.env(KAVIREL_HOME=str(program_folder))
                self.install_with_user_files(env, program_folder)
                window, pid = self.launch(self.home / ".local" / "share" / "applications" / "kavirel.desktop", env)
                self.script(script, env)  # the running executable is renamed over or removed
                self.close(window, pid)
                notes = (program_folder / "Kavirel.ini").read_bytes()
                self.assertIn(b"Edit_M1=bev\xc3\xa1s\xc3\xa1rl\xc3\xb3lista\r\n", notes)
                self.assertNotEqual(notes, USER_FILES["Kavirel.ini"], "the notes were written at shut-down")
                self.assertEqual(sorted(p.name for p in program_folder.glob("*.ini")), ["Kavirel.ini"])


if __name__ == "__main__":
    unittest.main()
