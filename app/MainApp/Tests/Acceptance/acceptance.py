#!/usr/bin/env python3
"""A new user's road through the built application, one case per run.

  acceptance.py CASE --app Tallyhollow --hub acceptance_hub --shots FOLDER [--source DIR]

Each case starts the real executable as its own process on fresh home, configuration and data
folders, on an Xvfb display of its own with openbox managing the windows, inside the test
services the caller set up (session bus, keyring, sound server). It drives the application as a
person does: keys and pointer through the X server (xdotool), and reads what a person sees
(window titles, the names and texts of controls) through the accessibility tree (AT-SPI, Qt's
bridge on). Screenshots of each step go to FOLDER/<case>/<step>.png.
"""
import argparse
import glob
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

# Generous: up to eight builds and test runs share the machine.
LAUNCH_S = 120
WORK_S = 300
# One key, click, window move or screenshot.
ACTION_S = 60


class Failure(Exception):
    pass


def screenshot_note(name):
    """A picture of the screen as it stands, for a failure's message; never fails itself."""
    if DESKTOP is None or "DISPLAY" not in DESKTOP.env:
        return "no screenshot: the display had not started"
    try:
        return f"screenshot: {DESKTOP.shot(name)}"
    except Exception as failure:
        return f"no screenshot: {failure}"


def slug(text):
    words = "".join(c if c.isalnum() else " " for c in text.lower()).split()
    return "-".join(words)[:48] or "failure"


def wait_for(what, probe, timeout=LAUNCH_S, interval=0.2, detail=None):
    """Polls `probe` until it gives a true value; past the deadline a Failure naming `what`, with
    `detail()` (what the screen shows instead) and a screenshot."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            message = f"gave up after {timeout} s waiting for {what}"
            if detail is not None:
                try:
                    message += "; " + detail()
                except Exception as failure:
                    message += f"; (what it shows could not be read: {failure})"
            raise Failure(f"{message} ({screenshot_note('timeout-' + slug(what))})")
        time.sleep(interval)


def run(argv, what, timeout=ACTION_S, env=None):
    """One command of the driver's own (a key, a click, a window move) within a deadline; a hang
    or a failure is the case's Failure, with a screenshot."""
    try:
        return subprocess.run(argv, env=env or DESKTOP.env, capture_output=True, text=True, timeout=timeout,
                              check=True)
    except subprocess.TimeoutExpired:
        problem = f"{what} did not finish within {timeout} s"
    except subprocess.CalledProcessError as failure:
        problem = f"{what} failed with status {failure.returncode}: {failure.stderr.strip()}"
    raise Failure(f"{problem} ({' '.join(argv)}) ({screenshot_note('stuck-' + slug(what))})")


class Desktop:
    """Xvfb with openbox, the accessibility bus, and what a case started; ends them all."""

    def __init__(self, root, shots, screen="1400x900"):
        self.root = root
        self.shots = shots
        self.screen = screen
        self.children = []
        self.env = dict(os.environ)
        self.step = 0

    def start(self):
        read_end, write_end = os.pipe()
        # No key repeat: on a busy machine xdotool's release can come late enough for the server
        # to repeat the key, and one Return would press two buttons of the guide.
        xvfb = self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.screen}x24", "-nolisten", "tcp",
                           "-noreset", "-r", "-ardelay", "30000"], pass_fds=(write_end,), log="xvfb")
        os.close(write_end)
        # Xvfb writes the number and its newline apart, and ends if the pipe closes in between.
        number = b""
        deadline = time.monotonic() + LAUNCH_S
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1)
            chunk = os.read(read_end, 64) if ready else b""
            if ready and not chunk:
                break
            number += chunk
        os.close(read_end)
        number = number.decode().strip()
        if not number:
            raise Failure(f"Xvfb gave no display number (exit {xvfb.poll()}); see {self.root}/xvfb.log")
        self.env["DISPLAY"] = ":" + number
        self.spawn(["openbox", "--sm-disable", "--config-file", self.openbox_config()], log="openbox")
        # openbox sets the current desktop once it manages the screen.
        wait_for("openbox to manage the screen",
                 lambda: subprocess.run(["xdotool", "get_desktop"], env=self.env, capture_output=True,
                                        timeout=ACTION_S).returncode == 0)
        # The accessibility bus, as a desktop session starts it.
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], log="at-spi")
        wait_for("the accessibility bus", self.a11y_bus_up)
        os.environ.update({"DISPLAY": self.env["DISPLAY"]})

    def openbox_config(self):
        path = os.path.join(self.root, "openbox.xml")
        with open(path, "w") as out:
            # No keyboard bindings of its own: every key goes to the application.
            out.write('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc">'
                      '<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>'
                      '<placement><policy>Smart</policy><center>yes</center></placement>'
                      '<desktops><number>1</number></desktops><keyboard></keyboard></openbox_config>')
        return path

    def a11y_bus_up(self):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                                env=self.env, capture_output=True, text=True, timeout=ACTION_S)
        return result.returncode == 0 and "true" in result.stdout

    def spawn(self, argv, log, env=None, **kwargs):
        out = open(os.path.join(self.root, log + ".log"), "ab")
        process = subprocess.Popen(argv, env=env or self.env, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        out.close()
        self.children.append(process)
        return process

    def stop(self):
        for process in reversed(self.children):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()

    def key(self, *keys):
        run(["xdotool", "key", "--delay", "80", *keys], f"the key {' '.join(keys)}")

    def type(self, text):
        run(["xdotool", "type", "--delay", "40", text], f'typing "{text}"')

    def point(self, x, y):
        """The pointer moved to x, y. Not xdotool's own --sync: it waits for the pointer to move,
        for ever when it is already there."""
        run(["xdotool", "mousemove", str(x), str(y)], f"moving the pointer to {x},{y}")
        wait_for(f"the pointer to reach {x},{y}", lambda: self.pointer() == (x, y), ACTION_S,
                 detail=lambda: f"it is at {self.pointer()}")

    def pointer(self):
        shown = dict(line.split("=", 1) for line in run(["xdotool", "getmouselocation", "--shell"],
                                                        "reading the pointer's place").stdout.split())
        return int(shown["X"]), int(shown["Y"])

    def click(self, x, y, count=1):
        self.point(x, y)
        run(["xdotool", "click", "--repeat", str(count), "--delay", "120", "1"], f"a click at {x},{y}")

    def shot(self, name):
        self.step += 1
        path = os.path.join(self.shots, f"{self.step:02d}-{name}.png")
        # Not through run(): its failures take a screenshot.
        try:
            subprocess.run([XDRIVE, "shot", path], env=self.env, capture_output=True, timeout=ACTION_S, check=True)
        except subprocess.TimeoutExpired:
            raise Failure(f"the screenshot {path} was not taken within {ACTION_S} s") from None
        return path


class App:
    """The built application on a home of its own."""

    def __init__(self, desktop, program, home, extra_env):
        # Started from the folder a person keeps recordings in: the file dialog opens there.
        self.folder = os.path.join(home, "Recordings")
        os.makedirs(self.folder, exist_ok=True)
        self.desktop = desktop
        self.program = program
        self.home = home
        self.extra_env = extra_env
        self.process = None
        self.launches = 0

    def start(self, arguments=()):
        env = dict(self.desktop.env)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "TALLYHOLLOW_DATA_DIR": os.path.join(self.home, "data"),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_LOGGING_RULES": "com.tallyhollow.*.info=true",
        })
        env.pop("TALLYHOLLOW_DEBUG_SUPPRESS_AUTOWATCH", None)
        env.update(self.extra_env)
        self.launches += 1
        self.process = self.desktop.spawn([self.program, *arguments], log=f"app-{self.launches}", env=env, cwd=self.folder)
        return self.process


    def log(self):
        with open(os.path.join(self.desktop.root, f"app-{self.launches}.log"), "rb") as log:
            return log.read().decode(errors="replace")

    def quit_by_keyboard(self, window):
        """Ctrl+Q in the given window, as a person quits; returns the exit status."""
        ui.focus(window)
        self.desktop.key("ctrl+q")
        try:
            return self.process.wait(LAUNCH_S)
        except subprocess.TimeoutExpired:
            raise Failure("the application did not end within "
                          f"{LAUNCH_S} s of Ctrl+Q") from None


class Ui:
    """What a person sees, read from the accessibility tree."""

    def __init__(self):
        import pyatspi  # after the accessibility bus is up
        from gi.repository import Atspi
        self.at = pyatspi
        self.atspi = Atspi

    def application(self, pid):
        desktop = self.at.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == pid:
                    # Rows made while a view is open may come without a change event: read afresh.
                    app.clear_cache()
                    app.set_cache_mask(self.atspi.Cache.NONE)
                    return app
            except Exception:
                continue
        return None

    def windows(self, pid):
        app = self.application(pid)
        if app is None:
            return []
        found = []
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is not None and self.showing(window):
                found.append(window)
        return found

    def window(self, pid, title):
        for window in self.windows(pid):
            if window.name == title:
                return window
        return None

    def titles(self, pid):
        return [window.name for window in self.windows(pid)]

    def showing(self, node):
        try:
            return node.getState().contains(self.at.STATE_SHOWING)
        except Exception:
            return False

    def enabled(self, node):
        return node.getState().contains(self.at.STATE_ENABLED)

    def nodes(self, root, depth=0):
        if root is None or depth > 60:
            return
        yield root
        try:
            count = root.childCount
        except Exception:
            return
        for index in range(count):
            try:
                child = root.getChildAtIndex(index)
            except Exception:
                continue
            if child is not None and self.showing(child):
                yield from self.nodes(child, depth + 1)

    def find(self, root, name=None, role=None, contains=None):
        for node in self.nodes(root):
            try:
                if role is not None and node.getRoleName() != role:
                    continue
                if name is not None and node.name != name:
                    continue
                if contains is not None and contains not in (node.name or ""):
                    continue
                return node
            except Exception:
                continue
        return None

    def texts(self, root):
        """Every name and text shown in `root`, in tree order."""
        seen = []
        for node in self.nodes(root):
            try:
                if node.name:
                    seen.append(node.name)
                text = node.queryText()
                value = text.getText(0, -1)
                if value and value != node.name:
                    seen.append(value)
            except Exception:
                continue
        return seen

    def centre(self, node):
        extents = node.queryComponent().getExtents(self.at.DESKTOP_COORDS)
        return extents.x + extents.width // 2, extents.y + extents.height // 2

    def focus(self, window):
        # Raised and focused through the window manager, as a click on its title bar would.
        run(["xdotool", "search", "--name", "^" + re.escape(window.name) + "$", "windowactivate", "--sync"],
            f'raising the window "{window.name}"')

    def describe(self, root):
        lines = []
        for node in self.nodes(root):
            try:
                lines.append(f"{node.getRoleName()}: {node.name!r}")
            except Exception:
                continue
        return "\n".join(lines[:400])


DESKTOP = None
ui = None
XDRIVE = None


def expect(condition, message, shot=None):
    if not condition:
        picture = DESKTOP.shot(shot or "failure")
        raise Failure(f"{message} (screenshot: {picture})")


def wait_window(app, title, timeout=LAUNCH_S):
    def probe():
        if app.process.poll() is not None:
            raise Failure(f"the application ended (status {app.process.returncode}) while waiting for "
                          f"the window \"{title}\" ({screenshot_note('ended')}); its output:\n{app.log()[-4000:]}")
        return ui.window(app.process.pid, title)
    return wait_for(f'the window "{title}"', probe, timeout,
                    detail=lambda: f"windows shown: {ui.titles(app.process.pid)}")


def wait_control(window, what, timeout=LAUNCH_S, **query):
    return wait_for(f'{what} in "{window.name}"', lambda: ui.find(window, **query), timeout,
                    detail=lambda: f"it shows:\n{ui.describe(window)}")


def press_button(window, label):
    """Activates the button a person reads as `label`, which must be showing and enabled."""
    button = wait_control(window, f'the "{label}" button', role="push button", name=label)
    expect(ui.enabled(button), f'the "{label}" button in "{window.name}" is shown but disabled', f"disabled-{label}")
    x, y = ui.centre(button)
    DESKTOP.click(x, y)


# --- Cases ---------------------------------------------------------------------------------------

SETUP_TITLE = "Set Up Tallyhollow"
# The main window is titled by the section it shows.
HOME_TITLE = "Home"


def check_transfer_sheet_done(guide):
    """The transfer code sheet's Done is held until the code is saved, and the accessibility bus
    reads it so: a screen reader must not offer a button that does nothing."""
    press_button(guide, "Get Transfer Code\u2026")
    done = wait_control(guide, "the transfer code sheet's Done", role="push button", name="Done")
    DESKTOP.shot("transfer-code-sheet")
    held = done.getState()
    expect(not held.contains(ui.at.STATE_ENABLED) and not held.contains(ui.at.STATE_SENSITIVE),
           "the transfer code sheet's Done reads enabled before the code is saved", "transfer-done-reads-enabled")
    saved = wait_control(guide, "the sheet's statement", role="check box", name="I have saved this code")
    x, y = ui.centre(saved)
    DESKTOP.click(x, y)
    wait_for("the sheet's Done to read enabled once the code is saved",
             lambda: done.getState().contains(ui.at.STATE_ENABLED) and done.getState().contains(ui.at.STATE_SENSITIVE))
    DESKTOP.shot("transfer-code-saved")
    press_button(guide, "Cancel")
    wait_for("the transfer code sheet to close", lambda: ui.find(guide, role="push button", name="Done") is None)


def walk_setup_guide(app, on_transfer_page=None):
    """The guide from its first page to Done, by keyboard: Return presses each page's primary action."""
    guide = wait_window(app, SETUP_TITLE)
    DESKTOP.shot("guide-opens")
    for page in range(1, 10):
        counter = wait_control(guide, "the guide's step counter", contains="Step ")
        text = counter.name
        done = ui.find(guide, role="push button", name="Done")
        if done is not None:
            DESKTOP.shot("guide-last-page")
            expect(ui.enabled(done), "the setup guide's Done button is shown but disabled", "guide-done-disabled")
            ui.focus(guide)
            DESKTOP.key("Return")
            wait_for(f"the setup guide to close after Return on its last page ({text})",
                     lambda: ui.window(app.process.pid, SETUP_TITLE) is None,
                     detail=lambda: "Done did not finish it")
            return text
        if on_transfer_page and ui.find(guide, role="push button", name="Get Transfer Code\u2026"):
            on_transfer_page(guide)
        next_button = wait_control(guide, "the guide's Continue or Done button", role="push button", name="Continue")
        expect(ui.enabled(next_button), f"the setup guide's Continue button is disabled on \"{text}\"")
        ui.focus(guide)
        DESKTOP.key("Return")
        wait_for(f"the guide to move on from \"{text}\"",
                 lambda: (ui.find(guide, contains="Step ") or counter).name != text)
        DESKTOP.shot(f"guide-page-{page + 1}")
    raise Failure("the setup guide never offered Done")


def two_voice_recording(path, turns, duration):
    """Speech from espeak-ng in two voices, a low one and a high one, placed at the turns' start
    times; the low one kept below 900 Hz and the high one above 1.2 kHz with sox, as the hub's
    speaker segmentation tells voices by their spectrum (voice activity still hears both)."""
    parts = []
    for index, (voice, start, text) in enumerate(turns):
        spoken = f"{path}.{index}.raw.wav"
        placed = f"{path}.{index}.wav"
        low = voice == "a"
        subprocess.run(["espeak-ng", "-v", "en+m3" if low else "en+f4", "-p", "20" if low else "80",
                        "-s", "150" if low else "160", "-w", spoken, text],
                       check=True, capture_output=True, timeout=ACTION_S)
        band = ["sinc", "-900" if low else "1200"]
        subprocess.run(["sox", spoken, "-r", "16000", "-c", "1", "-b", "16", placed, *band, "pad", str(start)],
                       check=True, capture_output=True, timeout=ACTION_S)
        os.remove(spoken)
        parts.append(placed)
    # sox mixes two inputs or more; one is taken as it is.
    mixed = ["-m", *sum((["-v", "1", p] for p in parts), [])] if len(parts) > 1 else parts
    subprocess.run(["sox", *mixed, path, "pad", "0", str(duration), "trim", "0", str(duration)], check=True,
                   capture_output=True, timeout=ACTION_S)
    for part in parts:
        os.remove(part)


def check_home(main):
    """The main window on Home: the sidebar's sections and Home's cards."""
    wait_control(main, "Home's recent meetings card", name="Recent Meetings")
    shown = ui.texts(main)
    for section in ("Home", "Meetings", "People", "Dictionary", "Templates"):
        expect(section in shown, f"the sidebar does not show {section}; the window shows {shown[:40]}")


def case_first_launch(args, app):
    """The setup guide walked to Done, Home, Ctrl+Q; the second launch opens on Home without the
    guide. Walks docs/areas/launch.md."""
    app.start()
    walk_setup_guide(app, on_transfer_page=check_transfer_sheet_done)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    DESKTOP.shot("main-window-home")
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status} after Ctrl+Q")

    app.start()
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    expect(ui.window(app.process.pid, SETUP_TITLE) is None, "the setup guide opened again at the second launch",
           "guide-again")
    DESKTOP.shot("relaunch-main-window")
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status} after Ctrl+Q at the second launch")


def case_installed_first_launch(args, app):
    """The first launch of the program unpacked from the Debian package (installed_package.py),
    with launch at login turned on in the guide: its library, its helper program and its login
    entry are the installed ones. Walks docs/areas/launch.md."""
    usr = os.path.dirname(os.path.dirname(os.path.abspath(args.app)))
    autostart = os.path.join(app.home, "config", "autostart", "*.desktop")
    app.start()
    guide = wait_window(app, SETUP_TITLE)
    counter = wait_control(guide, "the guide's step counter", contains="Step ")
    first = counter.name
    ui.focus(guide)
    DESKTOP.key("Return")
    wait_for(f"the guide to move on from \"{first}\"", lambda: (ui.find(guide, contains="Step ") or counter).name != first)
    press_button(guide, "Turn On")
    wait_for("the login entry that Launch at login's Turn On writes", lambda: glob.glob(autostart))
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    DESKTOP.shot("installed-main-window-home")

    with open(f"/proc/{app.process.pid}/maps") as maps:
        mapped = {line.split()[-1] for line in maps if "libonnxruntime" in line}
    expect(mapped == {os.path.join(usr, "lib/tallyhollow/libonnxruntime.so.1")},
           f"the installed program loaded ONNX Runtime from {sorted(mapped)}, not from its own lib/tallyhollow")
    children = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                if parent == app.process.pid:
                    children.add(os.readlink(f"/proc/{entry}/exe"))
            except (OSError, ValueError, IndexError):
                pass
    expect(os.path.join(usr, "bin/tallyhollow-log") in children,
           f"the installed program's log writer is not the installed one; its children are {sorted(children)}")
    for entry in glob.glob(autostart):
        with open(entry) as desktop:
            execs = [line.strip() for line in desktop if line.startswith("Exec=")]
        expect(any(os.path.abspath(args.app) in line for line in execs),
               f"the login entry {os.path.basename(entry)} starts {execs}, not the installed program")
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the installed program exited with status {status} after Ctrl+Q")


MEETING_LINES = ["good morning everyone, thank you for joining the weekly planning meeting",
                 "thanks, I have two updates on the release schedule and the budget"]
# Two voices taking turns every ten seconds.
MEETING_TURNS = [(("a", "b")[i % 2], 1.0 + 10 * i, MEETING_LINES[i % 2]) for i in range(6)]


def double_click(node):
    x, y = ui.centre(node)
    DESKTOP.click(x, y, count=2)


def add_meeting_from_file(app, main, file_name, absent=True):
    """Recording ▸ Add Meeting from File… (Ctrl+P), Choose…, the file in the dialog, Add."""
    ui.focus(main)
    DESKTOP.key("ctrl+p")
    choose = wait_control(main, "the Add Meeting sheet's Choose… button", role="push button", name="Choose…")
    DESKTOP.shot("add-meeting-sheet")
    x, y = ui.centre(choose)
    DESKTOP.click(x, y)
    picker = wait_control(main, "the file dialog", role="dialog", name="Select Audio or Video Files")
    entry = wait_control(picker, f"{file_name} in the file dialog", role="label", name=file_name)
    x, y = ui.centre(entry)
    DESKTOP.click(x, y)
    DESKTOP.shot("file-dialog")
    press_button(picker, "Open")
    wait_for("the file dialog to close", lambda: ui.find(main, role="dialog", name="Select Audio or Video Files") is None)
    fill_add_sheet(main, file_name, absent)


def fill_add_sheet(main, file_name, absent=True):
    """The Add Meeting sheet showing the file: "I wasn't in this meeting" ticked (unless the person
    was there and will name the speakers), then Add."""
    wait_control(main, f"{file_name} in the Add Meeting sheet", contains=os.path.splitext(file_name)[0])
    if absent:
        box = wait_control(main, "the sheet's \"I wasn't in this meeting\"", role="check box",
                           name="I wasn't in this meeting")
        x, y = ui.centre(box)
        DESKTOP.click(x, y)
    DESKTOP.shot("add-meeting-filled")
    press_button(main, "Add")


def add_planning_with_summaries(args, app, absent=True):
    """A fresh start whose summaries come from the provider stand-in, then the two-voice
    "planning.wav" added from a file."""
    two_voice_recording(os.path.join(app.folder, "planning.wav"), MEETING_TURNS, 62.0)
    app.start()
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    endpoint = start_summary_provider(args, app)
    choose_summary_provider(app, main, endpoint)
    add_meeting_from_file(app, main, "planning.wav", absent)


def case_add_meeting(args, app):
    """A two-voice file added from Recording ▸ Add Meeting from File…, followed on Home's Processing
    card, then read, and played, in its own window. Walks docs/areas/processing.md and
    docs/areas/meetings.md."""
    add_planning_with_summaries(args, app)
    # Home's Processing card follows it through its stages.
    wait_window(app, "Meetings")
    main = show_section(app, "Home")
    stages = watch_home_queue(main, ("planning", TITLE_REPLY))
    print("Home's Processing card showed:", stages, file=sys.stderr)
    expect(any("\u2026" in stage for stage in stages), f"Home's Processing card showed no stage before the end: {stages}")
    main = show_section(app, "Meetings")
    DESKTOP.shot("meeting-arrived")
    # Named by the provider after its summary, and listed as long as its recording (62 s).
    row = check_listed_length(main, TITLE_REPLY, "1 min")
    double_click(row)
    window = wait_window(app, TITLE_REPLY)
    # It opens on its summary, then the transcript of both voices.
    check_summary(window)
    speakers = check_transcript(window)
    expect(len(speakers) >= 2, f"the two voices came out as one speaker: {speakers}", "one-speaker")
    DESKTOP.shot("meeting-window")
    play_and_hear(app, window)
    # A quit while it plays, from the main window's File menu shortcut: a clean end.
    status = app.quit_by_keyboard(ui.window(app.process.pid, "Meetings"))
    expect(status == 0, f"the application exited with status {status} when quit while playing")


NAMING_TITLE = "Review Speakers"


def name_fields(window):
    """The naming window's name fields, one per speaker row, in row order."""
    return [node for node in ui.nodes(window) if node.getRoleName() == "text" and node.name == "Name"]


def field_text(node):
    return node.queryText().getText(0, -1)


def waits_for_names(window):
    """The window says a meeting waits for names (a list row adds its date after a dot)."""
    return any(text.startswith("Waiting for names") for text in ui.texts(window))


def type_name(field, name):
    x, y = ui.centre(field)
    DESKTOP.click(x, y)
    DESKTOP.key("ctrl+a")
    DESKTOP.type(name)
    wait_for(f'"{name}" in its name field', lambda: field_text(field) == name, ACTION_S,
             detail=lambda: f"it reads {field_text(field)!r}")


def case_name_from_meeting(args, app):
    """A two-voice file whose speakers wait for names, named from the meeting's own window: the
    same naming reached from Home keeps what was typed, and saving finishes the meeting. Walks
    docs/areas/processing.md and docs/areas/meetings.md."""
    # The person was in this meeting: its speakers are for them to name.
    add_planning_with_summaries(args, app, absent=False)
    main = wait_window(app, "Meetings")
    row = wait_control(main, "the meeting in the list", WORK_S, role="label", name="planning")
    wait_for("the meeting to wait for names", lambda: waits_for_names(main), WORK_S,
             detail=lambda: f"the window shows {ui.texts(main)[:60]}")
    DESKTOP.shot("waiting-for-names")
    double_click(row)
    window = wait_window(app, "planning")
    wait_control(window, "the meeting's waiting step", contains="Waiting for names")
    DESKTOP.shot("meeting-waits")

    # The meeting's own Review Speakers: the naming of the job that waits, one row per speaker.
    press_button(window, "Review Speakers")
    naming = wait_window(app, NAMING_TITLE)
    fields = wait_for("a name field for each of the two speakers", lambda: len(name_fields(naming)) >= 2 and name_fields(naming),
                      detail=lambda: f"it shows:\n{ui.describe(naming)}")
    shown = [field_text(field) for field in fields]
    DESKTOP.shot("naming-from-meeting")
    expect(all(text == "" for text in shown),
           f"the name fields come filled with {shown}, not empty for speakers without a name", "prefilled")
    expect(ui.find(naming, name="0 named \u00b7 2 unidentified") is not None,
           f"the counts do not read \"0 named \u00b7 2 unidentified\": {ui.texts(naming)}", "counts")
    type_name(fields[0], "Ann Lee")

    # Home's row of the waiting job reaches the same naming, with the name already typed.
    main = show_section(app, "Home")
    press_button(main, "Review Speakers")
    naming = wait_window(app, NAMING_TITLE)
    fields = name_fields(naming)
    expect(len(fields) >= 2 and field_text(fields[0]) == "Ann Lee",
           f"Home's Review Speakers shows {[field_text(f) for f in fields]}, not the name typed from the meeting",
           "home-lost-name")
    type_name(fields[1], "Ben Ortiz")
    wait_control(naming, "the counts of two named speakers", name="2 named \u00b7 0 unidentified")
    DESKTOP.shot("named")
    press_button(naming, "Save Names")
    wait_for("the naming window to close", lambda: ui.window(app.process.pid, NAMING_TITLE) is None, WORK_S)

    # Saved: the meeting stops waiting, its summary is written (and its title with it), and the
    # transcript carries both names.
    window = wait_window(app, TITLE_REPLY, WORK_S)
    # Named from Home, so the main window is in front: a person brings the meeting forward to read
    # it (a window wholly covered draws nothing, so its transcript's rows are never made).
    ui.focus(window)
    wait_for("the meeting to stop waiting for names", lambda: not waits_for_names(window), WORK_S,
             detail=lambda: f"it shows {ui.texts(window)[:60]}")
    check_summary(window)
    wait_control(window, "a transcript turn", name="Transcript turn")
    speakers = {speaker for speaker, _ in transcript_turns(window)}
    DESKTOP.shot("named-transcript")
    expect({"Ann Lee", "Ben Ortiz"} <= speakers, f"the transcript's speakers are {sorted(map(str, speakers))}",
           "names-missing")
    status = app.quit_by_keyboard(window)
    expect(status == 0, f"the application exited with status {status}")


CLOCK = re.compile(r"^\d+:\d\d(:\d\d)?$")


def transcript_turns(window):
    """(speaker, words) of each transcript turn shown: a turn is under the speaker header shown
    last above it (a header is a button named by the speaker, a time stamp one named by its time)."""
    turns = []
    speaker = None
    for node in ui.nodes(window):
        try:
            name = node.name
            if name == "Transcript turn":
                turns.append((speaker, node.queryText().getText(0, -1)))
            elif name and node.getRoleName() == "push button" and not CLOCK.match(name):
                speaker = name
        except Exception:
            continue
    return turns


def check_transcript(window):
    """The Transcript tab with its turns, each under a speaker's label."""
    wait_control(window, "the Transcript tab", role="page tab", name="Transcript")
    wait_control(window, "a transcript turn", name="Transcript turn")
    shown = ui.texts(window)
    speakers = sorted({text for text in shown if text.startswith("S") and text[1:].isdigit()})
    expect(speakers, f"the transcript shows no speaker; it shows {shown}")
    print("speakers in the transcript:", ", ".join(speakers), file=sys.stderr)
    # The tiny recogniser stand-in writes these three words for every stretch of speech.
    expect(any("one two three" in text for text in shown), f"the transcript shows none of its words; it shows {shown}")
    return speakers


def check_summary(window):
    """The Summary tab shows what the provider wrote."""
    tab = wait_control(window, "the Summary tab", role="page tab", name="Summary")
    x, y = ui.centre(tab)
    DESKTOP.click(x, y)
    # The summary is painted; a screen reader reads its words from its description.
    summary = wait_control(window, "the meeting's summary", name="Meeting summary")
    wait_for("the provider's summary in the meeting's window", lambda: SUMMARY_REPLY in (summary.description or ""),
             WORK_S, detail=lambda: f"it reads {summary.description!r}")
    DESKTOP.shot("summary")
    tab = wait_control(window, "the Transcript tab", role="page tab", name="Transcript")
    x, y = ui.centre(tab)
    DESKTOP.click(x, y)


def sink_inputs():
    return run(["pactl", "list", "sink-inputs"], "listing the sound server's streams", env=os.environ).stdout


def play_and_hear(app, window):
    """Play: the sound server's sink gets a stream from the application, and the clock moves."""
    press_button(window, "Play")
    pid = f'application.process.id = "{app.process.pid}"'
    wait_for("the recording's stream on the sound server", lambda: pid in sink_inputs(), WORK_S)
    wait_control(window, "the Pause button", role="push button", name="Pause")
    wait_for("the playback clock to move", lambda: any(
        text.startswith("0:") and text != "0:00" for text in ui.texts(window)), WORK_S)
    DESKTOP.shot("playing")


def watch_processing(main, title, timeout=WORK_S):
    """The stages a person sees the meeting go through, until its row shows none."""
    stages = []

    def probe():
        texts = ui.texts(main)
        if title not in texts:
            return False
        current = [text for text in texts if "… · " in text]
        for text in current:
            stage = text.split(" · ")[0]
            if stage not in stages:
                stages.append(stage)
                DESKTOP.shot("stage-" + stage.rstrip("…").replace(" ", "-").lower())
        return not current and any(" · " in text for text in texts)
    wait_for(f'"{title}" to be processed', probe, timeout, interval=0.3)
    return stages


def show_section(app, name):
    """A click on a section in the main window's sidebar; the window, titled by it."""
    main = next((w for w in ui.windows(app.process.pid) if ui.find(w, role="list item", name=name)), None)
    expect(main is not None, f"no window shows {name} in a sidebar; windows: {ui.titles(app.process.pid)}")
    ui.focus(main)
    item = wait_control(main, f"{name} in the sidebar", role="list item", name=name)
    x, y = ui.centre(item)
    DESKTOP.click(x, y)
    return wait_window(app, name)


def home_queue_rows(main):
    """The texts of Home's Processing card, after its title."""
    texts = ui.texts(main)
    if "Processing" not in texts:
        return None
    return texts[texts.index("Processing") + 1:]


def watch_home_queue(main, titles, timeout=WORK_S):
    """What Home's Processing card says of the meeting (under any of its titles: the provider may
    rename it on the way), until it says it is done."""
    seen = []

    def probe():
        rows = home_queue_rows(main)
        title = next((title for title in titles if rows and title in rows), None)
        if title is None:
            return False
        detail = rows[rows.index(title) + 1] if rows.index(title) + 1 < len(rows) else ""
        # One entry per stage, whatever its clock says.
        if detail.split("\u2026")[0] not in [text.split("\u2026")[0] for text in seen]:
            seen.append(detail)
            DESKTOP.shot("home-queue-" + str(len(seen)))
        # A running stage reads "Transcribing… 4s"; a finished one "Done".
        return detail == "Done"
    wait_for(f'Home\'s Processing card to show {" or ".join(titles)} done', probe, timeout, interval=0.3,
             detail=lambda: f"it showed {seen}; the window shows {ui.texts(main)[:80]}")
    return seen


def check_listed_length(main, title, length):
    """The meeting's row in the list says how long it is."""
    row = wait_control(main, "the meeting in the list", role="label", name=title)
    texts = ui.texts(main)
    after = texts[texts.index(title) + 1:texts.index(title) + 4]
    expect(any(length in text for text in after),
           f'the row of "{title}" does not give its length as {length!r}; it reads {after}', "listed-length")
    return row


def choose_in_combo(window, combo, entry):
    x, y = ui.centre(combo)
    DESKTOP.click(x, y)
    item = wait_for(f'"{entry}" in the open list', lambda: next(
        (node for node in ui.nodes(window) if node.name == entry and node.getRoleName() != "combo box"), None))
    x, y = ui.centre(item)
    DESKTOP.click(x, y)
    wait_for(f'the list to show "{entry}" chosen', lambda: entry in (combo.name or ""))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


SUMMARY_REPLY = "The team agreed the release schedule and kept the budget as planned."
# What the provider answers when asked to name the meeting.
TITLE_REPLY = "Release and budget"


def start_summary_provider(args, app):
    """The language-model stand-in as a plain OpenAI-compatible endpoint on loopback."""
    script = os.path.join(args.source, "app", "MainApp", "Tests", "TestSupport", "llama-server-standin.py")
    replies = os.path.join(DESKTOP.root, "provider-replies.json")
    with open(replies, "w") as out:
        json.dump({"You name meetings": TITLE_REPLY}, out)
    env = dict(os.environ, STANDIN_ANY_MODEL="1", STANDIN_REPLY=SUMMARY_REPLY, STANDIN_REPLIES=replies,
               STANDIN_REQUEST_LOG=os.path.join(DESKTOP.root, "provider-requests.jsonl"))
    port = free_port()
    server = DESKTOP.spawn(["/usr/bin/python3", script, "--host", "127.0.0.1", "--port", str(port)], log="provider",
                           env=env)
    wait_for("the summary provider to listen", lambda: port_open(port) or server.poll() is not None)
    expect(server.poll() is None, f"the summary provider did not start; see {DESKTOP.root}/provider.log")
    return f"http://127.0.0.1:{port}/v1"


def port_open(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def choose_summary_provider(app, main, endpoint):
    """Settings ▸ Summary: the OpenAI-compatible provider at the given address, model "standin"."""
    ui.focus(main)
    DESKTOP.key("ctrl+comma")
    settings = wait_window(app, "Settings")
    # The guide leaves summaries off where no built-in model fits: the person asks for them.
    tab = wait_control(settings, "the General tab", name="General")
    x, y = ui.centre(tab)
    DESKTOP.click(x, y)
    depth = wait_control(settings, "the Full summary choice", name="Full summary")
    x, y = ui.centre(depth)
    DESKTOP.click(x, y)
    tab = wait_control(settings, "the Summary tab", name="Summary")
    x, y = ui.centre(tab)
    DESKTOP.click(x, y)
    picker = wait_control(settings, "the summary provider picker", role="combo box")
    choose_in_combo(settings, picker, "OpenAI-Compatible API")
    field = wait_control(settings, "the endpoint field", role="text", name="Endpoint")
    # Both fields come filled with the usual local server's values: replaced.
    x, y = ui.centre(field)
    DESKTOP.click(x, y)
    DESKTOP.key("ctrl+a")
    DESKTOP.type(endpoint)
    model = wait_control(settings, "the model field", role="text", name="Model")
    x, y = ui.centre(model)
    DESKTOP.click(x, y)
    DESKTOP.key("ctrl+a")
    DESKTOP.type("standin")
    DESKTOP.shot("summary-provider")
    return settings


class DragSource:
    """A window offering a file for dragging, as a file manager shows one."""

    def __init__(self, program, path, title):
        self.title = title
        # On the X display like the application: the test services ask Qt for no display at all.
        self.process = subprocess.Popen([program, path, title], env=dict(DESKTOP.env, QT_QPA_PLATFORM="xcb"),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True)
        DESKTOP.children.append(self.process)
        ready = (self.line() or "").split()
        expect(len(ready) == 2 and ready[0] == "ready", f"the drag source's window did not show (it said {ready})")
        # Its own word for its window, rather than a search by title that waits for a window.
        self.window = ready[1]

    def line(self, timeout=LAUNCH_S):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        return self.process.stdout.readline().strip() if ready else None

    def place(self, x, y):
        """Moved to x, y (its frame's corner, as the window manager places it) and raised; its centre."""
        window = self.window
        run(["xdotool", "windowmove", window, str(x), str(y)], f'moving "{self.title}"')
        # It may have opened under the main window, which it overlaps at the corner.
        run(["xdotool", "windowactivate", "--sync", window], f'raising "{self.title}"')

        def arrived():
            # Its client area, below the frame's title bar.
            now = self.geometry(window)
            return now if abs(now[0] - x) < 80 and abs(now[1] - y) < 80 else None
        left, top, width, height = wait_for(f'"{self.title}" to move to {x},{y}', arrived, ACTION_S,
                                            detail=lambda: f"it stands at {self.geometry(window)}")
        return left + width // 2, top + height // 2

    def geometry(self, window):
        shown = dict(line.split("=", 1) for line in run(["xdotool", "getwindowgeometry", "--shell", window],
                                                        f'reading where "{self.title}" is').stdout.split())
        return int(shown["X"]), int(shown["Y"]), int(shown["WIDTH"]), int(shown["HEIGHT"])

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(LAUNCH_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"the drag source did not end within {LAUNCH_S} s of its input closing") from None


def drag(start, end, steps=12):
    """Button 1 pressed at `start`, the pointer moved in steps to `end`; the button still down."""
    DESKTOP.point(*start)
    run(["xdotool", "mousedown", "1"], "pressing the button to drag")
    for step in range(1, steps + 1):
        DESKTOP.point(start[0] + (end[0] - start[0]) * step // steps, start[1] + (end[1] - start[1]) * step // steps)


def case_add_by_drop(args, app):
    """A file dragged from another window onto the main window, added and processed. Walks
    docs/areas/processing.md."""
    path = os.path.join(app.folder, "standup.wav")
    two_voice_recording(path, MEETING_TURNS[:2], 20.0)
    app.start()
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    # The file in a window of its own at the top left, clear of the main window's middle.
    source = DragSource(args.drag_source, path, "standup.wav - Files")
    grip = source.place(0, 0)
    DESKTOP.shot("drag-source")
    extents = main.queryComponent().getExtents(ui.at.DESKTOP_COORDS)
    target = (extents.x + extents.width * 2 // 3, extents.y + extents.height * 2 // 3)
    drag(grip, target)
    try:
        wait_control(main, "the drop overlay", timeout=LAUNCH_S, contains="Release to choose a title")
        DESKTOP.shot("drop-overlay")
    finally:
        run(["xdotool", "mouseup", "1"], "releasing the button at the end of the drag")
    answer = source.line()
    expect(answer == "dropped", f"the drag source says the file was {answer or 'not answered'}")
    fill_add_sheet(main, "standup.wav")
    main = wait_window(app, "Meetings")
    stages = watch_processing(main, "standup")
    expect(stages, "the dropped meeting's row never showed a processing stage")
    DESKTOP.shot("dropped-meeting-arrived")
    source.close()
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status}")


GATE_TITLE = "Before you record"


def pass_recording_gate(app):
    """The sheets before the first recording: each one's statement ticked, then its confirm button."""
    gate = wait_window(app, GATE_TITLE)
    for sheet in range(1, 5):
        if ui.window(app.process.pid, GATE_TITLE) is None:
            return
        box = wait_control(gate, "the sheet's statement", role="check box")
        statement = box.name
        # Its paragraphs are read as words, not markup.
        marked = [text for text in ui.texts(gate) if "<b>" in text or "</" in text]
        expect(not marked, f"the sheet's paragraphs read with their markup: {marked}", "gate-markup")
        x, y = ui.centre(box)
        DESKTOP.click(x, y)
        DESKTOP.shot(f"gate-sheet-{sheet}")
        confirm = next((node for node in ui.nodes(gate) if node.getRoleName() == "push button"
                        and node.name in ("Continue", "Turn On") and ui.enabled(node)), None)
        expect(confirm is not None, f'the sheet "{statement}" offers no enabled Continue or Turn On', "gate-no-confirm")
        x, y = ui.centre(confirm)
        DESKTOP.click(x, y)
        wait_for("the next sheet or the gate to close", lambda: ui.window(app.process.pid, GATE_TITLE) is None or (
            ui.find(gate, role="check box") or box).name != statement)
    raise Failure("the recording gate kept asking")


CALL_APP = "Voice Call"
# The label the person's own voice takes in a call's transcript where its track is not diarized.
MIC_SPEAKER = "Me"
REMOTE_TALK = " and ".join(["thanks I have two updates on the release schedule and the budget"] * 8)


def names_call_app(text):
    """A meeting line naming the call's application: "Title · App", or "App" alone where the
    meeting is titled after it (a line never says the same name twice)."""
    return text == CALL_APP or text.endswith("\u00b7 " + CALL_APP)


def case_call_detected(args, app):
    """Call detection on (Ctrl+S): a call records both sides and becomes a meeting with each side's
    speakers, shown in Review Speakers before processing continues. Walks docs/areas/recording.md."""
    # The person speaks into a headset: the sound server's clocked microphone, fed by its "voice" sink.
    run(["pactl", "set-default-source", os.environ["TALLYHOLLOW_TEST_CLOCKED_MIC_SOURCE"]],
        "choosing the headset's microphone", env=os.environ)
    remote = os.path.join(app.folder, "remote.wav")
    own = os.path.join(app.folder, "me.wav")
    # Each side on a track of its own. The other side talks from the call's first sample to its
    # last with no pause longer than a breath: the recording starts some seconds into the call, and
    # the recogniser stand-in writes its words at the start of each track, where the call side must
    # be speaking for its words to be kept. Both voices are shaped, so the hub's segmentation hears
    # one speaker on each track (unshaped, a voice's frames flip between two too fast to make a turn).
    two_voice_recording(remote, [("b", 0.0, REMOTE_TALK)], 28.0)
    two_voice_recording(own, [("a", 11.0, MEETING_LINES[0]), ("a", 21.0, MEETING_LINES[0])], 28.0)
    install_call_app(app)
    main = start_watching(app)

    call = start_call(remote, 28)
    DESKTOP.spawn(["paplay", "--device", os.environ["TALLYHOLLOW_TEST_VOICE_SINK"], own], log="me")
    # Home's status card: "Recording", and the meeting's line naming the call's application.
    wait_for("the call's recording to start", lambda: "Recording" in ui.texts(main) and any(
        names_call_app(text) for text in ui.texts(main)), LAUNCH_S,
        detail=lambda: f"the window shows {ui.texts(main)[:60]}")
    DESKTOP.shot("recording")
    expect(call.wait(LAUNCH_S) == 0, f"the call ended with status {call.returncode}; see {DESKTOP.root}/call.log")

    # Once the call has ended the recording stops by itself and becomes a meeting.
    main = show_section(app, "Meetings")
    row = wait_control(main, "the call's meeting in the list", WORK_S, role="label", contains=CALL_APP)
    title = row.name
    watch_processing(main, title)
    DESKTOP.shot("call-meeting")
    double_click(wait_control(main, "the call's meeting in the list", role="label", name=title))
    window = wait_window(app, title)
    wait_control(window, "a transcript turn", name="Transcript turn")
    shown = ui.texts(window)
    expect(any(names_call_app(text) for text in shown),
           f"the meeting does not name the call's application; it shows {shown[:40]}")
    # Both sides in the transcript, each under a speaker of its own: the person's words under one
    # of the microphone ("M_…", or its plain label where its voices were not told apart), the other
    # side's under one of the call's sound ("R_…"; words no speaker was found for read "UNKNOWN").
    turns = transcript_turns(window)
    DESKTOP.shot("call-transcript")
    print("the call's turns:", turns, file=sys.stderr)
    own_turns = [words for speaker, words in turns if speaker == MIC_SPEAKER or (speaker or "").startswith("M_")]
    call_turns = [words for speaker, words in turns if (speaker or "").startswith("R_")]
    expect(any("one two three" in words for words in own_turns),
           f"no turn of the microphone's side carries words; the turns are {turns}", "no-own-side")
    expect(any("one two three" in words for words in call_turns),
           f"no turn of the call's other side carries words; the turns are {turns}", "no-call-side")
    # The same two sides in its speakers, named where the call's processing waits for them: the
    # microphone's voice and at least one of the call.
    press_button(window, "Review Speakers")
    naming = wait_window(app, NAMING_TITLE)
    wait_control(naming, "the microphone's speaker", contains="You \u00b7 Microphone")
    rows = [node.name for node in ui.nodes(naming) if (node.name or "").startswith("Speaker ") and ", " in node.name]
    DESKTOP.shot("review-speakers")
    print("the call's speakers:", rows, file=sys.stderr)
    expect(any("You \u00b7 Microphone" not in row for row in rows),
           f"the speakers show only the microphone's voice: {rows}", "no-call-speaker")
    shown = [field_text(field) for field in name_fields(naming)]
    expect(len(set(shown)) == len(shown) or all(text == "" for text in shown),
           f"two speakers' name fields come filled alike: {shown}", "call-prefilled")
    press_button(naming, "Continue Processing")
    wait_for("the naming window to close", lambda: ui.window(app.process.pid, NAMING_TITLE) is None, WORK_S)
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status}")


def install_call_app(app):
    """The call application as the desktop knows it: one program that records the microphone and
    plays the other side to the speakers."""
    applications = os.path.join(app.home, "share", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "voice-call.desktop"), "w") as entry:
        entry.write(f"[Desktop Entry]\nType=Application\nName={CALL_APP}\nExec=ffmpeg\nIcon=call-start\n")


def start_watching(app):
    """A first launch through the guide, then call detection on from the keyboard (Ctrl+S)."""
    app.start()
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    ui.focus(main)
    DESKTOP.key("ctrl+s")
    pass_recording_gate(app)
    wait_for("call detection to be on", lambda: "Stop Call Detection" in ui.texts(main))
    DESKTOP.shot("watching")
    return main


def start_call(remote, seconds, log="call"):
    """A call: the default microphone recorded for `seconds`, the other side played to the speakers."""
    return DESKTOP.spawn(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", "default", "-i", remote,
                          "-map", "0:a", "-t", str(seconds), "-f", "null", "-", "-map", "1:a", "-f", "pulse", "-device",
                          os.environ["TALLYHOLLOW_TEST_SPEAKERS_SINK"], CALL_APP], log=log)


def end_call(call):
    """Hangs up: the microphone's reader may be waiting for sound that never comes."""
    if call.poll() is None:
        os.killpg(call.pid, signal.SIGTERM)
        try:
            call.wait(ACTION_S)
        except subprocess.TimeoutExpired:
            os.killpg(call.pid, signal.SIGKILL)
            call.wait()


def below(upper, lower):
    """Whether `upper` ends on screen before `lower` begins: nothing drawn over it."""
    top = upper.queryComponent().getExtents(ui.at.DESKTOP_COORDS)
    bottom = lower.queryComponent().getExtents(ui.at.DESKTOP_COORDS)
    return top.y + top.height <= bottom.y


# The main window is titled by its section; Ask's title marks it a beta.
ASK_TITLE = "Ask (beta)"
FAILED = "Recording failed"
READY = "Ready to record calls"


def case_failed_auto_recording(args, app):
    """A call on a microphone that sends no sound: Home says why and leads to Settings ▸ Audio; the
    next call on a working microphone clears it. Walks docs/areas/recording.md."""
    # The default microphone is the sound server's pipe source, which nothing feeds: it opens but
    # sends no sound, as a muted or unplugged microphone does.
    remote = os.path.join(app.folder, "remote.wav")
    two_voice_recording(remote, [("b", 0.0, REMOTE_TALK)], 12.0)
    install_call_app(app)
    main = start_watching(app)

    call = start_call(remote, 12)
    wait_for("the failed recording in the status", lambda: FAILED in ui.texts(main), LAUNCH_S,
             detail=lambda: f"the window shows {ui.texts(main)[:60]}")
    end_call(call)
    DESKTOP.shot("recording-failed")
    shown = ui.texts(main)
    expect(READY not in shown, f'the status still reads "{READY}" after the failure: {shown[:40]}', "still-ready")
    expect(not [text for text in shown if "Toggle it off and on" in text],
           f"the status advises a toggle this desktop does not have: {shown[:40]}", "toggle-advice")
    reason = wait_control(main, "the failure's reason", contains="Microphone isn't sending any sound")
    # Where new recordings go shows once there are two workspaces; the reason must not cover it.
    workspace = ui.find(main, contains="New recordings go to")
    expect(workspace is None or below(reason, workspace), "Home draws the failure over where new recordings go",
           "failure-overlaps")

    # Its action exists: Settings at the Audio tab, where the microphone is chosen.
    press_button(main, "Audio Settings\u2026")
    settings = wait_window(app, "Settings")
    wait_control(settings, "the Audio tab's microphone choice", contains="System Default")
    DESKTOP.shot("audio-settings")
    # Still shown: a failure stays until a recording works.
    expect(FAILED in ui.texts(main), "the failure left the status before any recording worked", "failure-gone")

    # The next call, on a microphone that sends sound, records: the failure leaves the status.
    run(["pactl", "set-default-source", os.environ["TALLYHOLLOW_TEST_CLOCKED_MIC_SOURCE"]],
        "choosing the headset's microphone", env=os.environ)
    call = start_call(remote, 12, log="second-call")
    wait_for("the second call's recording to start", lambda: "Recording" in ui.texts(main), LAUNCH_S,
             detail=lambda: f"the window shows {ui.texts(main)[:60]}")
    DESKTOP.shot("recording-after-failure")
    expect(FAILED not in ui.texts(main), "the old failure still shows while a recording runs", "failure-while-recording")
    expect(call.wait(LAUNCH_S) == 0, f"the second call ended with status {call.returncode}")
    wait_for("call detection to be ready again", lambda: READY in ui.texts(main), WORK_S,
             detail=lambda: f"the window shows {ui.texts(main)[:60]}")
    expect(FAILED not in ui.texts(main), "the old failure came back after a recording worked", "failure-back")
    DESKTOP.shot("ready-again")
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status}")


def case_ask_handed_over(args, app):
    """Ask is not in the sidebar; a second launch with --ask opens it in the running instance. Walks
    docs/areas/assistants.md."""
    app.start()
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    expect(ui.find(main, role="list item", name="Ask") is None, "the sidebar offers Ask", "ask-in-sidebar")
    # A person who left Ask comes back to it the way they first reached it: the launcher's switch.
    first = app.process
    second = app.start(["--ask"])
    expect(second.wait(LAUNCH_S) == 0, f"the second launch exited with status {second.returncode}")
    app.process = first
    ask = wait_window(app, ASK_TITLE)
    DESKTOP.shot("ask-handed-over")
    expect(first.poll() is None, "the running instance ended when the second launch handed over")
    expect(ui.titles(first.pid).count(ASK_TITLE) == 1,
           f"the running instance shows other than one Ask window: {ui.titles(first.pid)}", "ask-windows")
    expect(ui.find(ask, role="list item", name="Ask") is None, "the sidebar offers Ask", "ask-in-sidebar-after")
    status = app.quit_by_keyboard(ask)
    expect(status == 0, f"the application exited with status {status}")


def case_quit_while_processing(args, app):
    """A quit while a file is processed; the next launch carries the processing on. Walks
    docs/areas/processing.md."""
    # Long enough that the quit comes while it is being worked on.
    turns = [(("a", "b")[i % 2], 1.0 + 10 * i, MEETING_LINES[i % 2]) for i in range(12)]
    two_voice_recording(os.path.join(app.folder, "review.wav"), turns, 125.0)
    app.start()
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    add_meeting_from_file(app, main, "review.wav")
    main = wait_window(app, "Meetings")
    wait_control(main, "the meeting's first stage", contains="\u2026 \u00b7 ")
    DESKTOP.shot("processing")
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status} when quit while processing")
    cut_off = "transcript_retained" not in app.log()

    app.start()
    # The main window opens on the section it showed last.
    main = wait_window(app, "Meetings")
    expect(ui.window(app.process.pid, SETUP_TITLE) is None, "the setup guide opened again after the quit")
    sidebar = wait_control(main, "Meetings in the sidebar", role="list item", name="Meetings")
    x, y = ui.centre(sidebar)
    DESKTOP.click(x, y)
    main = wait_window(app, "Meetings")
    stages = watch_processing(main, "review")
    if cut_off:
        expect("Restored 1 jobs" in app.log() or stages, "the next start did not take up the cut-off processing")
    DESKTOP.shot("resumed-and-done")
    print(f"quit cut the processing off: {cut_off}; stages after the relaunch: {stages}", file=sys.stderr)
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status} at the second quit")


def add_and_process(app, name, turns, duration):
    """A recording added from a file and processed; the main window on Meetings."""
    two_voice_recording(os.path.join(app.folder, name + ".wav"), turns, duration)
    app.start()
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    add_meeting_from_file(app, main, name + ".wav")
    main = wait_window(app, "Meetings")
    watch_processing(main, name)
    return main


def case_assistant(args, app):
    """Assistant access turned on in Settings ▸ AI Assistants; an MCP client starts tallyhollow-mcp
    and reads the meeting. Walks docs/areas/assistants.md."""
    main = add_and_process(app, "planning", MEETING_TURNS[:2], 20.0)
    ui.focus(main)
    DESKTOP.key("ctrl+comma")
    settings = wait_window(app, "Settings")
    # The General tab's labels read as words, not markup.
    wait_control(settings, "the General tab's Processing section", role="label", name="Processing")
    marked = [text for text in ui.texts(settings) if "<a " in text or "<b>" in text]
    expect(not marked, f"Settings labels read with their markup: {marked}", "settings-markup")
    tab = wait_control(settings, "the AI Assistants tab", name="AI Assistants")
    x, y = ui.centre(tab)
    DESKTOP.click(x, y)
    toggle = wait_control(settings, "the access switch", name="Allow AI assistants to access your meetings")
    x, y = ui.centre(toggle)
    DESKTOP.click(x, y)
    understood = wait_control(settings, "the consent's acknowledgement", role="check box",
                              name="I understand that what an assistant reads may leave this computer.")
    # A screen reader reads the consent's words, not its markup.
    opening = wait_control(settings, "the consent's first paragraph", contains="What an assistant reads, it takes with it.")
    expect("<" not in opening.name and ">" not in opening.name,
           f"the consent's first paragraph reads with its markup: {opening.name!r}")
    x, y = ui.centre(understood)
    DESKTOP.click(x, y)
    DESKTOP.shot("consent")
    press_button(settings, "Allow Access")
    wait_for("the consent sheet to close", lambda: ui.find(settings, name="Allow Access") is None)
    DESKTOP.shot("access-on")

    # The assistant starts the companion as its host configuration says, on this data folder.
    client = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assistant_client.mjs")
    answer = [None, ""]

    def ask():
        try:
            # The companion finds the application's port as the application was told it.
            port = {"TALLYHOLLOW_ASSISTANT_API_PORT": app.extra_env["TALLYHOLLOW_ASSISTANT_API_PORT"]}
            result = subprocess.run(["node", client, args.mcp, os.path.join(app.home, "data"), "planning"],
                                    capture_output=True, text=True, timeout=LAUNCH_S, env={**os.environ, **port})
        except subprocess.TimeoutExpired:
            answer[1] = f"nothing within {LAUNCH_S} s"
            return None
        answer[1] = result.stderr.strip()
        if result.returncode == 0:
            answer[0] = json.loads(result.stdout.strip().splitlines()[-1])
        return answer[0]
    wait_for("the assistant to list the meeting and read its transcript", ask, LAUNCH_S, interval=1,
             detail=lambda: f"the client said: {answer[1]}")
    expect(answer[0]["titles"] == ["planning"], f"the assistant listed {answer[0]['titles']}, not the one meeting")
    expect("one two three" in answer[0]["transcript"],
           f"the transcript the assistant read lacks the meeting's words: {answer[0]['transcript']!r}")
    # Ctrl+Q quits from Settings as from the main window.
    status = app.quit_by_keyboard(settings)
    expect(status == 0, f"the application exited with status {status} after Ctrl+Q in Settings")


PALETTE_TITLE = "Search Meetings"


def palette_excerpt(app, main, query, expected):
    """Ctrl+K, the query typed: a result row whose excerpt reads `expected`; the palette closed."""
    ui.focus(main)
    DESKTOP.key("ctrl+k")
    # Named, so a screen reader and a window list can tell what it is.
    palette = wait_window(app, PALETTE_TITLE)
    wait_control(palette, "the palette's search field", role="text", name="Search in Personal")
    DESKTOP.type(query)
    results = wait_control(palette, "the palette's results", role="list", name="Results")
    row = [None]

    def probe():
        row[0] = next((n.name for n in ui.nodes(results) if n.getRoleName() == "list item"), None)
        return row[0] and expected in row[0]
    wait_for(f'a result for "{query}" reading "{expected}"', probe, LAUNCH_S,
             detail=lambda: f"the first row reads {row[0]!r}")
    DESKTOP.shot("palette-" + query)
    DESKTOP.key("Escape")
    wait_for("the palette to close", lambda: ui.window(app.process.pid, PALETTE_TITLE) is None)
    return row[0]


def case_find_again(args, app):
    """A meeting renamed in its window, found with the search palette, a word corrected with Find
    and Correct, and found again by the correction. Walks docs/areas/meetings.md."""
    main = add_and_process(app, "planning", MEETING_TURNS[:2], 20.0)
    # Renamed in its own window's title field.
    row = wait_control(main, "the meeting in the list", role="label", name="planning")
    double_click(row)
    window = wait_window(app, "planning")
    title = wait_control(window, "the meeting's title field", role="text")
    x, y = ui.centre(title)
    DESKTOP.click(x, y)
    DESKTOP.key("ctrl+a")
    DESKTOP.type("Budget review")
    DESKTOP.key("Return")
    window = wait_window(app, "Budget review")
    wait_control(main, "the renamed meeting in the list", role="label", name="Budget review")
    DESKTOP.shot("renamed")

    # Found by a word of its transcript.
    found = palette_excerpt(app, main, "three", "one two three")
    expect(found.startswith("Budget review"), f"the palette's result is not the renamed meeting: {found!r}")

    # A word corrected through Find and Correct, by keyboard.
    ui.focus(window)
    DESKTOP.key("ctrl+f")
    DESKTOP.type("two")
    wait_control(window, "the find bar's count", role="label", name="1 of 1")
    DESKTOP.key("ctrl+alt+f")
    field = wait_control(window, "the Correct form field", role="text", name="Correct form")
    x, y = ui.centre(field)
    DESKTOP.click(x, y)
    DESKTOP.type("too")
    DESKTOP.key("Return")
    wait_for("the corrected word in the transcript",
             lambda: any("one too three" in words for _, words in transcript_turns(window)), LAUNCH_S)
    DESKTOP.shot("corrected")

    # The palette's excerpt follows the correction.
    palette_excerpt(app, main, "too", "one too three")
    # Ctrl+Q quits from the meeting's own window as from the main one.
    status = app.quit_by_keyboard(ui.window(app.process.pid, "Budget review"))
    expect(status == 0, f"the application exited with status {status} after Ctrl+Q in the meeting's window")


# --- Windows: where they open and how they close --------------------------------------------------

class XWindow:
    """A top-level window as the X server and the window manager have it: the content's place and
    size, and the frame around it."""

    def __init__(self, wid):
        self.id = wid
        info = run(["xwininfo", "-id", wid], f"reading the geometry of window {wid}").stdout
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        self.x, self.y = field("Absolute upper-left X"), field("Absolute upper-left Y")
        self.width, self.height = field("Width"), field("Height")
        extents = run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], f"reading the frame of window {wid}").stdout
        numbers = [int(n) for n in re.findall(r"\d+", extents.split("=", 1)[1])] if "=" in extents else [0, 0, 0, 0]
        left, right, top, bottom = numbers
        self.frame = (self.x - left, self.y - top, self.width + left + right, self.height + top + bottom)
        self.name = run(["xdotool", "getwindowname", wid], f"reading the title of window {wid}").stdout.strip()

    def __repr__(self):
        return f'"{self.name}" frame {self.frame}'


def visible_windows(app):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid), "--name", "."],
                            env=DESKTOP.env, capture_output=True, text=True, timeout=ACTION_S)
    return set(result.stdout.split())


def screen_size():
    width, height = DESKTOP.screen.split("x")
    return int(width), int(height)


def new_window(app, before, what):
    """The one window of the application that appeared since `before`, once it is mapped and framed."""
    def probe():
        added = visible_windows(app) - before
        if len(added) != 1:
            return None
        window = XWindow(added.pop())
        return window if window.name else None
    return wait_for(f"the window that {what} opens", probe, detail=lambda: f"windows: {visible_windows(app)}")


def check_placement(window, owner):
    """Wholly on the screen, and centred on its owner (on the screen without one) as far as the
    screen lets it."""
    screen_w, screen_h = screen_size()
    x, y, w, h = window.frame
    expect(x >= 0 and y >= 0 and x + w <= screen_w and y + h <= screen_h,
           f"{window} does not lie inside the {screen_w}x{screen_h} screen", f"outside-{slug(window.name)}")
    ox, oy, ow, oh = owner.frame if owner else (0, 0, screen_w, screen_h)
    want_x = min(max(ox + (ow - w) // 2, 0), screen_w - w)
    want_y = min(max(oy + (oh - h) // 2, 0), screen_h - h)
    expect(abs(x - want_x) <= 2 and abs(y - want_y) <= 2,
           f"{window} is not centred on {owner or 'the screen'}: its frame should start at ({want_x}, {want_y})",
           f"off-centre-{slug(window.name)}")


def wait_closed(app, window, key):
    wait_for(f'"{window.name}" to close after {key}', lambda: window.id not in visible_windows(app),
             ACTION_S, detail=lambda: "it is still open")


def choose_from_menu(main_a11y, what, item, **query):
    """The control `query` finds (a menu of the menu bar, a button that opens a menu), then its
    `item`, clicked as a person does."""
    ui.focus(main_a11y)
    DESKTOP.click(*ui.centre(wait_control(main_a11y, what, **query)))
    entry = wait_for(f'"{item}" in {what}',
                     lambda: next((node for window in ui.windows(main_a11y.get_process_id())
                                   for node in [ui.find(window, name=item)] if node is not None), None))
    DESKTOP.click(*ui.centre(entry))


def check_sheet_inside(sheet, main):
    """A sheet lies inside its window's content: below the menu bar and within the window's edges."""
    extents = sheet.queryComponent().getExtents(ui.at.DESKTOP_COORDS)
    expect(extents.x >= main.x and extents.y >= main.y and extents.x + extents.width <= main.x + main.width
           and extents.y + extents.height <= main.y + main.height,
           f'the sheet "{sheet.name}" at ({extents.x}, {extents.y}, {extents.width}x{extents.height}) '
           f"is not inside the content of {main}", f"sheet-outside-{slug(sheet.name)}")
    menu_bar = next((node for node in ui.nodes(ui.window(sheet.get_process_id(), main.name))
                     if node.getRoleName() == "menu bar"), None)
    if menu_bar is not None:
        bar = menu_bar.queryComponent().getExtents(ui.at.DESKTOP_COORDS)
        expect(extents.y >= bar.y + bar.height, f'the sheet "{sheet.name}" covers the menu bar',
               f"sheet-over-menu-{slug(sheet.name)}")


def case_windows(args, app):
    """The setup guide centred on the screen; Settings and Keyboard Shortcuts centred on the main
    window, each closed by Escape and by Ctrl+W. Walks docs/areas/launch.md and docs/areas/meetings.md."""
    app.start()
    before = visible_windows(app)
    guide = new_window(app, before, "the first launch")
    check_placement(guide, None)
    DESKTOP.shot("setup-guide")
    before = visible_windows(app)
    walk_setup_guide(app)
    main_a11y = wait_window(app, HOME_TITLE)
    # The main window has no owner: centred on the screen, shrunk onto a small one.
    main = new_window(app, before - {guide.id}, "the end of the setup guide")
    check_placement(main, None)
    DESKTOP.shot("main")

    # Each secondary window: how a person opens it from the main window.
    openers = [
        ("Settings", lambda: (ui.focus(main_a11y), DESKTOP.key("ctrl+comma"))),
        ("Keyboard Shortcuts", lambda: (ui.focus(main_a11y), DESKTOP.key("ctrl+slash"))),
        ("Before you record", lambda: (ui.focus(main_a11y), DESKTOP.key("ctrl+s"))),
        ("Record App", lambda: (ui.focus(main_a11y), DESKTOP.key("ctrl+r"))),
        ("Third-Party Licenses", lambda: choose_from_menu(main_a11y, "the Help menu", "Third-Party Licenses",
                                                           role="menu bar", name="&Help")),
        ("Manage Workspaces", lambda: choose_from_menu(main_a11y, "the workspace switcher", "Manage Workspaces",
                                                        role="push button", name="Personal")),
    ]
    for what, opener in openers:
        for key in ("Escape", "ctrl+w"):
            before = visible_windows(app)
            opener()
            window = new_window(app, before, what)
            check_placement(window, main)
            if key == "Escape":
                DESKTOP.shot(slug(window.name))
            DESKTOP.key(key)
            wait_closed(app, window, key)

    # A sheet of the main window: inside its content, and Esc closes it.
    ui.focus(main_a11y)
    DESKTOP.key("ctrl+p")
    wait_control(main_a11y, "the Add Meeting sheet's Choose… button", role="push button", name="Choose…")
    sheet = wait_control(main_a11y, "the Add Meeting sheet", role="dialog")
    check_sheet_inside(sheet, main)
    DESKTOP.shot("add-meeting-sheet")
    # Its file dialog, a row chosen: the row's text must stay readable (a screenshot to look at).
    with open(os.path.join(app.folder, "standup.wav"), "wb") as sample:
        sample.write(b"RIFF")
    DESKTOP.click(*ui.centre(ui.find(main_a11y, role="push button", name="Choose…")))
    picker = wait_control(main_a11y, "the file dialog", role="dialog", name="Select Audio or Video Files")
    check_sheet_inside(picker, main)
    DESKTOP.click(*ui.centre(wait_control(picker, "standup.wav in the file dialog", role="label", name="standup.wav")))
    DESKTOP.shot("file-dialog")
    DESKTOP.key("Escape")
    wait_for("the file dialog to close after Escape",
             lambda: ui.find(main_a11y, role="dialog", name="Select Audio or Video Files") is None, ACTION_S)
    DESKTOP.key("Escape")
    wait_for("the Add Meeting sheet to close after Escape",
             lambda: ui.find(main_a11y, role="push button", name="Choose…") is None, ACTION_S)


CASES = {
    "windows": case_windows,
    "find-again": case_find_again,
    "assistant": case_assistant,
    "quit-while-processing": case_quit_while_processing,
    "add-meeting": case_add_meeting,
    "add-by-drop": case_add_by_drop,
    "call-detected": case_call_detected,
    "first-launch": case_first_launch,
    "installed-first-launch": case_installed_first_launch,
    "failed-auto-recording": case_failed_auto_recording,
    "ask-handed-over": case_ask_handed_over,
    "name-from-meeting": case_name_from_meeting,
}


def main():
    global DESKTOP, ui, XDRIVE
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--app", required=True)
    parser.add_argument("--mcp")
    parser.add_argument("--hub", required=True)
    parser.add_argument("--drag-source")
    parser.add_argument("--shots", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "../../../.."))
    parser.add_argument("--keep", action="store_true", help="keep the case's folder for a look afterwards")
    parser.add_argument("--screen", default="1400x900", help="the display's size, WIDTHxHEIGHT")
    args = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("needs the test services: run it through scripts/with-own-test-services --sound --keyring")
    XDRIVE = os.path.join(args.source, "scripts", "xdrive")
    name = args.case if args.screen == "1400x900" else f"{args.case}-{args.screen}"
    shots = os.path.join(args.shots, name)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    root = tempfile.mkdtemp(prefix=f"tallyhollow-acceptance-{args.case}-")
    started = time.monotonic()
    DESKTOP = Desktop(root, shots, args.screen)
    hub = None
    try:
        DESKTOP.start()
        ui = Ui()
        hub = subprocess.Popen([args.hub], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([hub.stdout], [], [], LAUNCH_S)
        origin = hub.stdout.readline().strip() if ready else f"nothing within {LAUNCH_S} s"
        if not origin.startswith("http://"):
            raise Failure(f"the model hub did not start (it printed {origin!r})")
        home = os.path.join(root, "home")
        os.makedirs(home)
        # Assistant access on a free port: a running application may hold the fixed one.
        app = App(DESKTOP, os.path.abspath(args.app), home,
                  {"MODEL_REGISTRY_URL": origin, "TALLYHOLLOW_ASSISTANT_API_PORT": str(free_port())})
        CASES[args.case](args, app)
    except Failure as failure:
        print(f"FAILED {args.case}: {failure}\n(logs in {root})", file=sys.stderr)
        args.keep = True
        return 1
    except Exception:
        traceback.print_exc()
        try:
            DESKTOP.shot("error")
        except Exception:
            pass
        args.keep = True
        return 1
    finally:
        DESKTOP.stop()
        if hub is not None:
            hub.stdin.close()
            try:
                hub.wait(60)
            except subprocess.TimeoutExpired:
                hub.kill()
                hub.wait()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
        print(f"{args.case}: {time.monotonic() - started:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
