"""A private desktop for whole-program tests of brevane-client.

Each test runs in a `Desktop`: its own X server (Xvfb, display number chosen
by the server), a tray host (trayer), HOME, XDG_RUNTIME_DIR, a recorder for
the addresses the client opens in "the browser", and optionally a loopback
https server that serves the sample installer, trusted through a throwaway CA.
Every process started here is ended by `close()`; the driver makes itself a
child subreaper so that detached grandchildren (the sample service's web
server, web engine helpers) come back to it and are ended and reaped too.

Waiting is always on a condition (a window, a log line, a file), polled with a
short interval up to a generous limit; nothing sleeps for a fixed time.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
SAMPLE_DIR = os.path.join(SOURCE_DIR, "sample-service")
PYTHON = "/usr/bin/python3"
HTTPS_SERVER = os.path.join(SOURCE_DIR, "tests", "support", "https_server.py")
WAIT = 60.0  # default limit for any wait, seconds
POLL = 0.05


class TestFailure(AssertionError):
    pass


def wait_until(what, probe, timeout=WAIT):
    """Polls probe() until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(POLL)


def become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def children_of(pid):
    """Pids whose parent is pid (from /proc)."""
    result = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            result.append(int(entry))
    return result


def reap_children():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class Image:
    """A screenshot as RGB rows (from a binary PPM)."""

    def __init__(self, ppm):
        parts = []
        pos = 0
        while len(parts) < 4:  # magic, width, height, maxval; '#' comments are not written by import
            while ppm[pos : pos + 1].isspace():
                pos += 1
            end = pos
            while not ppm[end : end + 1].isspace():
                end += 1
            parts.append(ppm[pos:end])
            pos = end
        if parts[0] != b"P6":
            raise TestFailure("screenshot is not a binary PPM")
        self.width, self.height = int(parts[1]), int(parts[2])
        self.data = ppm[pos + 1 :]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def luma(self, x, y):
        r, g, b = self.pixel(x, y)
        return (299 * r + 587 * g + 114 * b) // 1000


class MenuRow:
    def __init__(self, top, bottom, left, right, darkest):
        self.top, self.bottom, self.left, self.right, self.darkest = top, bottom, left, right, darkest

    @property
    def height(self):
        return self.bottom - self.top + 1

    @property
    def ink_width(self):
        return self.right - self.left + 1

    def __repr__(self):
        return f"row(y={self.top}..{self.bottom}, x={self.left}..{self.right}, darkest={self.darkest})"


def menu_rows(image, margin=3):
    """The rows of ink in a menu image, top to bottom, inside its frame.

    A text row is a run of scan lines holding pixels that differ from the
    menu's background; a separator is such a run only one or two lines high.
    `darkest` is the darkest luma in the row: enabled labels are drawn in the
    text colour, disabled ones in a much lighter grey.
    """
    bg = image.luma(image.width // 2, margin)
    rows, current = [], None
    for y in range(margin, image.height - margin):
        xs = [x for x in range(margin, image.width - margin) if abs(image.luma(x, y) - bg) > 24]
        if xs:
            darkest = min(image.luma(x, y) for x in xs)
            if current is None:
                current = MenuRow(y, y, xs[0], xs[-1], darkest)
            else:
                current.bottom = y
                current.left, current.right = min(current.left, xs[0]), max(current.right, xs[-1])
                current.darkest = min(current.darkest, darkest)
        elif current is not None:
            rows.append(current)
            current = None
    if current is not None:
        rows.append(current)
    return rows


class Menu:
    """What a screenshot of the tray menu shows: its labels and separators."""

    def __init__(self, image):
        rows = menu_rows(image)
        self.entries = [r for r in rows if r.height > 3]
        self.separators = [r for r in rows if r.height <= 3]

    def enabled(self, entry):
        return entry.darkest < 100

    def describe(self):
        return ", ".join(
            f"{'enabled' if self.enabled(e) else 'disabled'} label {e.ink_width}px wide" for e in self.entries
        ) + f"; {len(self.separators)} separator(s)"


class Process:
    def __init__(self, name, popen, group):
        self.name, self.popen, self.group = name, popen, group


class Desktop:
    def __init__(self, name, build_dir, client_path):
        self.name = name
        self.build_dir = os.path.abspath(build_dir)
        self.client_path = os.path.abspath(client_path)
        self.root = os.path.join(self.build_dir, "e2e", name)
        self.shots = os.path.join(self.build_dir, "e2e", "screenshots")
        shutil.rmtree(self.root, ignore_errors=True)
        for d in ("home", "bin", "www"):
            os.makedirs(os.path.join(self.root, d))
        os.makedirs(self.shots, exist_ok=True)
        for old in os.listdir(self.shots):
            if old.startswith(name + "-"):
                os.unlink(os.path.join(self.shots, old))
        self.home = os.path.join(self.root, "home")
        # Short and private: Qt's local socket path must fit in sun_path.
        self.runtime = tempfile.mkdtemp(prefix="brevane-e2e-")
        os.chmod(self.runtime, 0o700)
        self.opened_file = os.path.join(self.root, "opened.txt")
        self.trace_file = os.path.join(self.root, "service-commands.txt")
        self.processes = []
        self.display = None
        self.installer_url = None
        self.ca_file = None
        self.shot_count = 0
        self.started = time.monotonic()
        self._write_recorder()
        become_subreaper()

    # --- lifetime --------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends everything this test started, newest first, by process id."""
        self.stop_service()
        for proc in reversed(self.processes):
            self._end(proc)
        # Orphans that came back to us (detached servers, helpers).
        for _ in range(3):
            left = children_of(os.getpid())
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            reap_children()
            if not left:
                break
        shutil.rmtree(self.runtime, ignore_errors=True)

    def _end(self, proc):
        pid = proc.popen.pid
        kill = (lambda s: os.killpg(pid, s)) if proc.group else proc.popen.send_signal
        for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
            try:
                kill(sig)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                proc.popen.wait(grace)
                break
            except subprocess.TimeoutExpired:
                continue
        if proc.group:  # helpers of the client share its process group
            try:
                os.killpg(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass

    def start(self, name, argv, group=False, **kwargs):
        popen = subprocess.Popen(argv, start_new_session=group, **kwargs)
        proc = Process(name, popen, group)
        self.processes.append(proc)
        return proc

    def log(self, text):
        print(f"[{time.monotonic() - self.started:6.2f}s] {text}", flush=True)

    # --- X server and tray host -------------------------------------------

    def start_display(self, attempts=3):
        """An X server with a tray host. The server picks a free display
        number itself; as X servers started at the same time by other runs
        can still get in each other's way, a display that turns out unusable
        (the tray host cannot connect) is given up and another one started."""
        for attempt in range(1, attempts + 1):
            try:
                xvfb = self._start_x()
                self._start_tray(xvfb)
                return
            except TestFailure as failure:
                if attempt == attempts:
                    raise
                self.log(f"display {self.display} unusable ({failure}); starting another")
                for proc in [p for p in self.processes if p.name in ("Xvfb", "trayer")]:
                    self._end(proc)
                    self.processes.remove(proc)

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.root, "xvfb.log"), "ab")
        proc = self.start(
            "Xvfb",
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,),
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=log,
        )
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise TestFailure("Xvfb did not report a display number; see xvfb.log")
        self.display = f":{number}"
        wait_until("the X server", lambda: self._alive(proc, "Xvfb") and self.x_ok(["xdpyinfo"]), 15)
        self.log(f"X server on {self.display}")
        return proc

    def _start_tray(self, xvfb):
        log = open(os.path.join(self.root, "trayer.log"), "ab")
        proc = self.start(
            "trayer",
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
             "--heighttype", "pixel", "--height", "32", "--transparent", "false"],
            env=self.x_env(),
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=log,
        )
        wait_until("the tray host", lambda: self._alive(xvfb, "Xvfb") and self._alive(proc, "trayer")
                   and self.xdotool("search", "--onlyvisible", "--class", "trayer"), 15)
        self.log("tray host up")
        return proc

    @staticmethod
    def _alive(proc, name):
        if proc.popen.poll() is not None:
            raise TestFailure(f"{name} exited with status {proc.popen.returncode}")
        return True

    def x_env(self):
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "DISPLAY": self.display, "HOME": self.home,
                "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": self.runtime}

    def x_ok(self, argv):
        return subprocess.run(argv, env=self.x_env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def xdotool(self, *args):
        """Runs xdotool; gives its output lines (empty when it fails)."""
        result = subprocess.run(["xdotool", *args], env=self.x_env(), capture_output=True, text=True)
        return result.stdout.split() if result.returncode == 0 else []

    # --- the sample service and its installer server ------------------------

    def service_env(self):
        """The environment of the test's own service commands: not traced,
        so that the trace shows what the client ran."""
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8"}

    @property
    def service_path(self):
        return os.path.join(self.home, ".brevane", "bin", "brevane")

    @property
    def data_dir(self):
        return os.path.join(self.home, ".brevane", "data")

    def install_service(self):
        """Installs the sample service as its installer does, without the client."""
        subprocess.run(["/bin/bash", os.path.join(SAMPLE_DIR, "getbrevane.sh"), "install"],
                       env=self.service_env(), check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def service(self, command, check=True):
        result = subprocess.run([self.service_path, command], env=self.service_env(), capture_output=True,
                                text=True, stdin=subprocess.DEVNULL)
        if check and result.returncode != 0:
            raise TestFailure(f"brevane {command} failed: {result.stdout}{result.stderr}")
        return result

    def service_running(self):
        if not os.path.exists(self.service_path):
            return False
        out = self.service("status").stdout
        return "running: true" in out

    def service_address(self):
        values = dict(line.split("=", 1) for line in open(os.path.join(self.data_dir, "brevane.env")).read().split())
        return f"http://{values['HOST']}:{values['PORT']}"

    def stop_service(self):
        if os.path.exists(self.service_path):
            subprocess.run([self.service_path, "stop"], env=self.service_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def traced(self, line):
        """Whether the sample service recorded `line` ("COMMAND EXIT-STATUS")."""
        try:
            with open(self.trace_file, encoding="utf-8") as f:
                return line in f.read().splitlines()
        except FileNotFoundError:
            return False

    def start_installer_server(self):
        """Serves a self-contained getbrevane.sh over https on loopback,
        trusted through a throwaway CA (SSL_CERT_FILE for the client)."""
        www = os.path.join(self.root, "www", "installer")
        subprocess.run([os.path.join(SAMPLE_DIR, "make-installer"), www], check=True, stdout=subprocess.DEVNULL)
        tls = os.path.join(self.root, "tls")
        subprocess.run([PYTHON, HTTPS_SERVER, "--make-certs", tls], check=True)
        log = open(os.path.join(self.root, "installer-server.log"), "ab")
        proc = self.start(
            "installer server",
            [PYTHON, HTTPS_SERVER, "--cert", os.path.join(tls, "server.pem"), "--key",
             os.path.join(tls, "server.key"), "--dir", os.path.join(self.root, "www"), "--verbose"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
        )
        port = proc.popen.stdout.readline().decode().strip()
        proc.popen.stdout.close()
        if not port.isdigit():
            raise TestFailure("the installer server did not start; see installer-server.log")
        self.installer_url = f"https://127.0.0.1:{port}/installer"
        self.ca_file = os.path.join(tls, "ca.pem")
        self.log(f"installer served at {self.installer_url}")

    # --- the client -----------------------------------------------------------

    def _write_recorder(self):
        recorder = os.path.join(self.root, "bin", "xdg-open")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >>"{self.opened_file}"\n')
        os.chmod(recorder, 0o755)
        self.recorder = recorder

    def client_env(self, extra=None):
        env = {
            "PATH": os.path.join(self.root, "bin") + ":/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "XDG_RUNTIME_DIR": self.runtime,
            "BROWSER": self.recorder,
            "BREVANE_SAMPLE_TRACE": self.trace_file,
            # No D-Bus session: Qt stays on the XEmbed tray.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        }
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        if self.installer_url:
            env["BREVANE_INSTALLER_BASE_URL"] = self.installer_url
            env["SSL_CERT_FILE"] = self.ca_file
        env.update(extra or {})
        return env

    def start_client(self, extra_env=None):
        log_path = os.path.join(self.root, "client.log")
        log = open(log_path, "ab")
        proc = self.start("brevane-client", [self.client_path], group=True, env=self.client_env(extra_env),
                          stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.root)
        client = Client(self, proc, log_path)
        client.icon = wait_until("the tray icon", client.find_icon)
        self.log(f"client pid {proc.popen.pid} docked its icon (window {client.icon})")
        return client

    def launch_again(self, extra_env=None):
        """A later launch of the client; gives its exit status."""
        log = open(os.path.join(self.root, "later-launch.log"), "ab")
        proc = self.start("later brevane-client", [self.client_path], group=True, env=self.client_env(extra_env),
                          stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.root)
        return proc.popen.wait(WAIT)

    def opened(self):
        try:
            with open(self.opened_file, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    # --- screenshots ----------------------------------------------------------

    def screenshot(self, window, step):
        self.shot_count += 1
        path = os.path.join(self.shots, f"{self.name}-{self.shot_count:02d}-{step}.png")
        subprocess.run(["import", "-window", window, path], env=self.x_env(), check=True)
        return path

    def grab(self, window):
        out = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=self.x_env(), check=True,
                             capture_output=True).stdout
        return Image(out)

    def window_named(self, title):
        ids = self.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
        return ids[0] if ids else None


class Client:
    def __init__(self, desktop, proc, log_path):
        self.desktop, self.proc, self.log_path = desktop, proc, log_path
        self.icon = None

    @property
    def pid(self):
        return self.proc.popen.pid

    def running(self):
        return self.proc.popen.poll() is None

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, pattern, timeout=WAIT):
        """Waits for a log line matching the regular expression; gives the line."""
        regex = re.compile(pattern)

        def probe():
            for line in self.log_text().splitlines():
                if regex.search(line):
                    return line
            if not self.running():
                raise TestFailure(f"client exited ({self.proc.popen.returncode}) before logging {pattern!r}")
            return None

        line = wait_until(f"log line {pattern!r}", probe, timeout)
        self.desktop.log(f"log: {line}")
        return line

    def windows(self):
        return self.desktop.xdotool("search", "--onlyvisible", "--pid", str(self.pid))

    def find_icon(self):
        if not self.running():
            raise TestFailure(f"client exited with {self.proc.popen.returncode}; see {self.log_path}")
        for window in self.windows():
            geometry = self.desktop.xdotool("getwindowgeometry", "--shell", window)
            size = dict(item.split("=") for item in geometry)
            if int(size.get("WIDTH", 999)) <= 64 and int(size.get("HEIGHT", 999)) <= 64:
                return window
        return None

    def click_icon(self, button):
        self.desktop.xdotool("mousemove", "--window", self.icon, "11", "15", "click", str(button))

    def open_menu(self):
        """Right-clicks the icon; gives (menu window, Menu) once the menu is drawn.

        A press that opened nothing within 2 s is repeated (and logged): a
        press can be swallowed, e.g. the first one after a popup was closed
        with Escape."""
        before = set(self.windows())

        def shown():
            return next(iter(set(self.windows()) - before - {self.icon}), None)

        def clicked_and_shown():
            self.click_icon(3)
            try:
                return wait_until("the tray menu", shown, 2)
            except TestFailure:
                self.desktop.log("the menu did not open: pressing again")
                return None

        window = wait_until("the tray menu", clicked_and_shown)
        # The window maps before Qt paints it: wait until it shows entries.
        menu = wait_until("the menu to be drawn", lambda: self._painted_menu(window), 10)
        return window, menu

    def wait_menu(self, what, predicate, step):
        """Opens the menu until it shows what predicate(menu) accepts (menu
        changes reach the main thread asynchronously); screenshots it and
        leaves it open. Gives the menu window."""

        def probe():
            window, menu = self.open_menu()
            if predicate(menu):
                return window, menu
            self.close_menu(window)
            return None

        window, menu = wait_until(f"the menu to show {what}", probe)
        self.desktop.screenshot(window, step)
        self.desktop.log(f"menu shows {what}: {menu.describe()}")
        return window

    def _painted_menu(self, window):
        menu = Menu(self.desktop.grab(window))
        return menu if menu.entries and menu.separators else None

    def close_menu(self, window):
        # A click beside the menu, not Escape: after a popup is closed with
        # Escape, Qt swallows the next press on the tray icon.
        self.desktop.xdotool("mousemove", "640", "400", "click", "1")
        wait_until("the menu to close", lambda: window not in self.windows(), 10)

    def choose(self, window, *keys):
        """Chooses an entry of the open menu with the keyboard (Down moves from
        the top, Up from the bottom; hidden and disabled entries are skipped)."""
        self.desktop.xdotool("key", *keys, "Return")
        wait_until("the menu to close", lambda: window not in self.windows(), 10)

    def dialog(self, title, step):
        """Waits for a dialog with this title; screenshots it; gives its window."""
        window = wait_until(f"the dialog {title!r}", lambda: self.desktop.window_named(title))
        # Give it a frame before the shot: wait until the window has been drawn.
        wait_until("the dialog to be drawn", lambda: self._painted(window), 10)
        self.desktop.screenshot(window, step)
        self.desktop.log(f"dialog {title!r} shown")
        return window

    def _painted(self, window):
        image = self.desktop.grab(window)
        return len(set(image.data[i : i + 3] for i in range(0, len(image.data), 3 * 7))) > 3

    def answer(self, window, key):
        """Presses a key in a dialog (Return: the default button; Escape: the cancel button)."""
        self.desktop.xdotool("key", key)
        wait_until("the dialog to close", lambda: window not in self.desktop.xdotool("search", "--onlyvisible",
                                                                                    "--pid", str(self.pid)), 10)

    def wait_exit(self, timeout=WAIT):
        try:
            return self.proc.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"client still running after {timeout:.0f} s") from None


def check(condition, message):
    if not condition:
        raise TestFailure(message)
