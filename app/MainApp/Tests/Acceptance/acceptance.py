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
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

# Generous: up to eight builds and test runs share the machine.
LAUNCH_S = 120
WORK_S = 300


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=LAUNCH_S, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {timeout} s waiting for {what}")
        time.sleep(interval)


class Desktop:
    """Xvfb with openbox, the accessibility bus, and what a case started; ends them all."""

    def __init__(self, root, shots):
        self.root = root
        self.shots = shots
        self.children = []
        self.env = dict(os.environ)
        self.step = 0

    def start(self):
        read_end, write_end = os.pipe()
        xvfb = self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24", "-nolisten", "tcp",
                           "-noreset"], pass_fds=(write_end,), log="xvfb")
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
                 lambda: subprocess.run(["xdotool", "get_desktop"], env=self.env, capture_output=True).returncode == 0)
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
                                env=self.env, capture_output=True, text=True)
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
        subprocess.run(["xdotool", "key", "--delay", "80", *keys], env=self.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "40", text], env=self.env, check=True)

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], env=self.env, check=True)

    def shot(self, name):
        self.step += 1
        path = os.path.join(self.shots, f"{self.step:02d}-{name}.png")
        subprocess.run([XDRIVE, "shot", path], env=self.env, check=True)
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

    def start(self):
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
        self.process = self.desktop.spawn([self.program], log=f"app-{self.launches}", env=env, cwd=self.folder)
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
        subprocess.run(["xdotool", "search", "--name", "^" + window.name + "$", "windowactivate", "--sync"],
                       env=DESKTOP.env, capture_output=True)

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
                          f"the window \"{title}\"; its output:\n{app.log()[-4000:]}")
        return ui.window(app.process.pid, title)
    try:
        return wait_for(f'the window "{title}"', probe, timeout)
    except Failure as failure:
        picture = DESKTOP.shot("missing-window")
        raise Failure(f"{failure}; windows shown: {ui.titles(app.process.pid)} (screenshot: {picture})") from None


def wait_control(window, what, timeout=LAUNCH_S, **query):
    found = [None]

    def probe():
        found[0] = ui.find(window, **query)
        return found[0]
    try:
        return wait_for(what, probe, timeout)
    except Failure as failure:
        picture = DESKTOP.shot("missing-control")
        raise Failure(f"{failure} in \"{window.name}\" (screenshot: {picture}); it shows:\n"
                      f"{ui.describe(window)}") from None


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


def walk_setup_guide(app):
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
            try:
                wait_for("the setup guide to close", lambda: ui.window(app.process.pid, SETUP_TITLE) is None)
            except Failure:
                picture = DESKTOP.shot("guide-still-open")
                raise Failure(f"the setup guide stayed open after Return on its last page ({text}); "
                              f"Done did not finish it (screenshot: {picture})") from None
            return text
        next_button = wait_control(guide, "the guide's Continue or Done button", role="push button", name="Continue")
        expect(ui.enabled(next_button), f"the setup guide's Continue button is disabled on \"{text}\"")
        ui.focus(guide)
        DESKTOP.key("Return")
        wait_for(f"the guide to move on from \"{text}\"",
                 lambda: (ui.find(guide, contains="Step ") or counter).name != text)
        DESKTOP.shot(f"guide-page-{page + 1}")
    raise Failure("the setup guide never offered Done")


def two_voice_recording(path, turns, duration):
    """Speech from espeak-ng in two voices, a low one and a high one (shaped apart with sox, as the
    tiny speaker models tell voices by their spectrum), placed at the turns' start times."""
    parts = []
    for index, (voice, start, text) in enumerate(turns):
        spoken = f"{path}.{index}.raw.wav"
        shaped = f"{path}.{index}.wav"
        low = voice == "a"
        subprocess.run(["espeak-ng", "-v", "en+m3" if low else "en+f4", "-p", "20" if low else "80",
                        "-s", "150" if low else "160", "-w", spoken, text], check=True, capture_output=True)
        subprocess.run(["sox", spoken, "-r", "16000", "-c", "1", "-b", "16", shaped, "sinc", "-900" if low else "2500",
                        "pad", str(start)], check=True, capture_output=True)
        os.remove(spoken)
        parts.append(shaped)
    subprocess.run(["sox", "-m", "-v", "1", parts[0], *sum((["-v", "1", p] for p in parts[1:]), []), path,
                    "pad", "0", str(duration), "trim", "0", str(duration)], check=True, capture_output=True)
    for part in parts:
        os.remove(part)


def check_home(main):
    """The main window on Home: the sidebar's sections and Home's cards."""
    wait_control(main, "Home's recent meetings card", name="Recent Meetings")
    shown = ui.texts(main)
    for section in ("Home", "Meetings", "People", "Dictionary", "Templates"):
        expect(section in shown, f"the sidebar does not show {section}; the window shows {shown[:40]}")


def case_first_launch(args, app):
    app.start()
    walk_setup_guide(app)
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


MEETING_LINES = ["good morning everyone, thank you for joining the weekly planning meeting",
                 "thanks, I have two updates on the release schedule and the budget"]
# Two voices taking turns every ten seconds.
MEETING_TURNS = [(("a", "b")[i % 2], 1.0 + 10 * i, MEETING_LINES[i % 2]) for i in range(6)]


def double_click(node):
    x, y = ui.centre(node)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", "2", "--delay", "120", "1"],
                   env=DESKTOP.env, check=True)


def add_meeting_from_file(app, main, file_name):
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
    wait_control(main, f"{file_name} in the Add Meeting sheet", contains=os.path.splitext(file_name)[0])
    absent = wait_control(main, "the sheet's \"I wasn't in this meeting\"", role="check box", name="I wasn't in this meeting")
    x, y = ui.centre(absent)
    DESKTOP.click(x, y)
    DESKTOP.shot("add-meeting-filled")
    press_button(main, "Add")


def case_add_meeting(args, app):
    two_voice_recording(os.path.join(app.folder, "planning.wav"), MEETING_TURNS, 62.0)
    app.start()
    walk_setup_guide(app)
    main = wait_window(app, HOME_TITLE)
    check_home(main)
    add_meeting_from_file(app, main, "planning.wav")
    stages = watch_processing(main, "planning")
    expect(stages, "the meeting's row never showed a processing stage")
    DESKTOP.shot("meeting-arrived")
    row = wait_control(main, "the meeting in the list", role="label", name="planning")
    double_click(row)
    window = wait_window(app, "planning")
    check_transcript(window)
    DESKTOP.shot("meeting-window")
    play_and_hear(app, window)
    # A quit while it plays, from the main window's File menu shortcut: a clean end.
    status = app.quit_by_keyboard(ui.window(app.process.pid, "Meetings"))
    expect(status == 0, f"the application exited with status {status} when quit while playing")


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


def sink_inputs():
    result = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True)
    return result.stdout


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


def case_quit_while_processing(args, app):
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
    main = add_and_process(app, "planning", MEETING_TURNS[:2], 20.0)
    ui.focus(main)
    DESKTOP.key("ctrl+comma")
    settings = wait_window(app, "Settings")
    tab = wait_control(settings, "the AI Assistants tab", name="AI Assistants")
    x, y = ui.centre(tab)
    DESKTOP.click(x, y)
    toggle = wait_control(settings, "the access switch", name="Allow AI assistants to access your meetings")
    x, y = ui.centre(toggle)
    DESKTOP.click(x, y)
    understood = wait_control(settings, "the consent's acknowledgement", role="check box",
                              name="I understand that what an assistant reads may leave this computer.")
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
        result = subprocess.run(["node", client, args.mcp, os.path.join(app.home, "data"), "planning"],
                                capture_output=True, text=True, timeout=LAUNCH_S)
        answer[1] = result.stderr.strip()
        if result.returncode == 0:
            answer[0] = json.loads(result.stdout.strip().splitlines()[-1])
        return answer[0]
    try:
        wait_for("the assistant to list the meeting and read its transcript", ask, LAUNCH_S, interval=1)
    except Failure as failure:
        raise Failure(f"{failure}; the client said: {answer[1]}") from None
    expect(answer[0]["titles"] == ["planning"], f"the assistant listed {answer[0]['titles']}, not the one meeting")
    expect("one two three" in answer[0]["transcript"],
           f"the transcript the assistant read lacks the meeting's words: {answer[0]['transcript']!r}")
    status = app.quit_by_keyboard(ui.window(app.process.pid, "Meetings"))
    expect(status == 0, f"the application exited with status {status}")


def palette_excerpt(app, main, query, expected):
    """Ctrl+K, the query typed: a result row whose excerpt reads `expected`; the palette closed."""
    ui.focus(main)
    DESKTOP.key("ctrl+k")
    palette = wait_for("the search palette", lambda: next(
        (w for w in ui.windows(app.process.pid) if ui.find(w, role="text", name="Search in Personal")), None))
    DESKTOP.type(query)
    results = wait_control(palette, "the palette's results", role="list", name="Results")
    row = [None]

    def probe():
        row[0] = next((n.name for n in ui.nodes(results) if n.getRoleName() == "list item"), None)
        return row[0] and expected in row[0]
    try:
        wait_for(f'a result for "{query}" reading "{expected}"', probe, LAUNCH_S)
    except Failure as failure:
        picture = DESKTOP.shot("palette-failure")
        raise Failure(f"{failure}; the first row reads {row[0]!r} (screenshot: {picture})") from None
    DESKTOP.shot("palette-" + query)
    DESKTOP.key("Escape")
    wait_for("the palette to close", lambda: not any(
        ui.find(w, role="text", name="Search in Personal") for w in ui.windows(app.process.pid)))
    return row[0]


def turn_texts(window):
    texts = []
    for node in ui.nodes(window):
        if node.name == "Transcript turn":
            texts.append(node.queryText().getText(0, -1))
    return texts


def case_find_again(args, app):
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
    wait_for("the corrected word in the transcript", lambda: any("one too three" in t for t in turn_texts(window)),
             LAUNCH_S)
    DESKTOP.shot("corrected")

    # The palette's excerpt follows the correction.
    palette_excerpt(app, main, "too", "one too three")
    status = app.quit_by_keyboard(main)
    expect(status == 0, f"the application exited with status {status}")


CASES = {
    "find-again": case_find_again,
    "assistant": case_assistant,
    "quit-while-processing": case_quit_while_processing,
    "add-meeting": case_add_meeting,
    "first-launch": case_first_launch,
}


def main():
    global DESKTOP, ui, XDRIVE
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--app", required=True)
    parser.add_argument("--mcp")
    parser.add_argument("--hub", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "../../../.."))
    parser.add_argument("--keep", action="store_true", help="keep the case's folder for a look afterwards")
    args = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("needs the test services: run it through scripts/with-own-test-services --sound --keyring")
    XDRIVE = os.path.join(args.source, "scripts", "xdrive")
    shots = os.path.join(args.shots, args.case)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    root = tempfile.mkdtemp(prefix=f"tallyhollow-acceptance-{args.case}-")
    started = time.monotonic()
    DESKTOP = Desktop(root, shots)
    hub = None
    try:
        DESKTOP.start()
        ui = Ui()
        hub = subprocess.Popen([args.hub], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        origin = hub.stdout.readline().strip()
        if not origin.startswith("http://"):
            raise Failure(f"the model hub did not start (it printed {origin!r})")
        home = os.path.join(root, "home")
        os.makedirs(home)
        app = App(DESKTOP, os.path.abspath(args.app), home, {"MODEL_REGISTRY_URL": origin})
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
            hub.wait(60)
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
        print(f"{args.case}: {time.monotonic() - started:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
