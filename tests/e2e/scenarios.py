#!/usr/bin/python3
"""Whole-program tests: the real brevane-client in a private X server with a
tray host, driven with xdotool, against the sample service.

    scenarios.py --build-dir DIR --client PATH SCENARIO
    scenarios.py --list

Screenshots of the menu and of every dialog go to DIR/e2e/screenshots; each
scenario's files (home, logs) stay in DIR/e2e/SCENARIO for a look afterwards.
"""

import argparse
import os
import re
import shutil
import signal
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, TestFailure, check, wait_until  # noqa: E402

# Menu labels: "打开" (Open) and "退出" (Quit) are two glyphs wide, "初始化中"
# (initialising) four.
OPEN_KEYS = ("Down",)
UPDATE_KEYS = ("Down", "Down")
QUIT_KEYS = ("Up",)


def log_pattern(message):
    """A client log line: local date and time, a blank, the message."""
    return r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + re.escape(message) + "$"


def ready_menu(entries):
    """The menu after start-up: `entries` labels, all enabled, Open reading "打开"."""

    def accept(menu):
        return (len(menu.entries) == entries and all(menu.enabled(e) for e in menu.entries)
                and abs(menu.entries[0].ink_width - menu.entries[-1].ink_width) <= 4)

    return accept


def initialising_menu(menu):
    """Open reads "初始化中" (twice as wide as "退出"); Open and Quit are disabled."""
    return (len(menu.entries) == 2 and not any(menu.enabled(e) for e in menu.entries)
            and menu.entries[0].ink_width > 1.6 * menu.entries[-1].ink_width)


def page_version(desktop):
    with urllib.request.urlopen(desktop.service_address() + "/version", timeout=10) as reply:
        return reply.read().decode().strip()


def quit_client(desktop, client, answer):
    """Quit with the service running: the question, answered with a key."""
    window = client.wait_menu("Quit enabled", lambda m: m.enabled(m.entries[-1]), "menu-before-quit")
    client.choose(window, *QUIT_KEYS)
    question = client.dialog("退出 Brevane", f"quit-question-{'yes' if answer == 'Return' else 'no'}")
    client.answer(question, answer)


# --- scenarios ------------------------------------------------------------------


def first_start(desktop):
    """Nothing installed: the client installs and starts the service, shows the
    initialising menu meanwhile, keeps Update hidden; a tray click, a later
    launch and the Open entry open the address; Quit answered No leaves the
    service running."""
    desktop.start_installer_server()
    gate = os.path.join(desktop.root, "installer-gate")
    client = desktop.start_client({"BREVANE_SAMPLE_INSTALL_GATE": gate})

    wait_until("the installer to run", lambda: desktop.traced("install started"))
    window = client.wait_menu("the initialising state", initialising_menu, "menu-initialising")
    client.close_menu(window)
    open(gate, "w").close()

    wait_until("the installation", lambda: desktop.traced("install 0"))
    wait_until("the service's start", lambda: desktop.traced("start 0"))
    check(desktop.service_running(), "the service does not run after the start-up")
    wait_until("the start-up update check", lambda: desktop.traced("remote-version 0"))
    window = client.wait_menu("Open and Quit only, enabled", ready_menu(2), "menu-ready")
    client.close_menu(window)

    address = desktop.service_address()
    client.click_icon(1)
    wait_until("the tray click to open the address", lambda: desktop.opened() == [address])
    desktop.log(f"tray click opened {address}")

    status = desktop.launch_again()
    check(status == 0, f"the later launch exited with {status}")
    wait_until("the later launch to open the address", lambda: desktop.opened() == [address, address])
    desktop.log("later launch exited 0 and the running client opened the address")

    window = client.wait_menu("Open enabled", lambda m: m.enabled(m.entries[0]), "menu-before-open")
    client.choose(window, *OPEN_KEYS)
    wait_until("the Open entry to open the address", lambda: desktop.opened() == [address] * 3)

    quit_client(desktop, client, "Escape")
    status = client.wait_exit()
    check(status == 0, f"the client exited with {status}")
    check(desktop.service_running(), "answering No stopped the service")
    check(not desktop.traced("stop 0"), "answering No ran a stop command")


def update(desktop):
    """An installed, stopped service with a newer version available: the client
    starts it and shows Update; the update is confirmed, applied, the restart
    confirmed, and the entry hidden. Quit answered Yes stops the service."""
    desktop.install_service()
    client = desktop.start_client({"BREVANE_SAMPLE_REMOTE_VERSION": "1.1.0"})
    wait_until("the service's start", lambda: desktop.traced("start 0"))
    check(not desktop.traced("install started"), "an installed service was installed again")
    check(page_version(desktop) == "1.0.0", "the service does not serve version 1.0.0")

    window = client.wait_menu("the Update entry", ready_menu(3), "menu-update-shown")
    client.choose(window, *UPDATE_KEYS)
    question = client.dialog("发现新版本", "update-question")
    client.answer(question, "Return")

    done = client.dialog("更新完成", "update-done-question")
    check(desktop.traced("update-now 0"), "the dialog came before the update")
    check(desktop.service("version").stdout.strip() == "installed=1.1.0", "the update was not applied")
    client.answer(done, "Return")
    wait_until("the restart", lambda: desktop.traced("restart 0"))
    check(page_version(desktop) == "1.1.0", "the restarted service does not serve version 1.1.0")

    window = client.wait_menu("the Update entry hidden", ready_menu(2), "menu-update-hidden")
    client.close_menu(window)
    check(client.running(), "the client ended after the update")

    quit_client(desktop, client, "Return")
    status = client.wait_exit()
    check(status == 0, f"the client exited with {status}")
    check(desktop.traced("stop 0"), "answering Yes ran no stop command")
    check(not desktop.service_running(), "answering Yes left the service running")


def install_failure(desktop):
    """The installer fails: the error dialog and the log line; the menu comes
    back and the client keeps running; Quit ends it at once."""
    desktop.start_installer_server()
    client = desktop.start_client({"BREVANE_SAMPLE_FAIL": "install"})
    client.wait_log(log_pattern(
        "initialize Brevane on client startup: install Brevane: run Brevane installer: exit status 1: "
        "getbrevane.sh: installation failed on purpose (BREVANE_SAMPLE_FAIL)"))
    dialog = client.dialog("Brevane 初始化失败", "install-failed")
    client.answer(dialog, "Return")
    check(client.running(), "the client ended after the failed installation")
    check(not os.path.exists(desktop.service_path), "a failed installation left a service behind")

    window = client.wait_menu("Open and Quit enabled again", ready_menu(2), "menu-after-install-failure")
    client.choose(window, *QUIT_KEYS)  # nothing runs: no question
    status = client.wait_exit()
    check(status == 0, f"the client exited with {status}")


def stop_failure(desktop):
    """Quit, Yes, and the service cannot be stopped: the error dialog and the
    log line, the client keeps running; the next Quit stops it and ends."""
    desktop.install_service()
    desktop.service("start")
    fail_file = os.path.join(desktop.data_dir, "fail")
    with open(fail_file, "w") as f:
        f.write("stop\n")
    client = desktop.start_client()
    wait_until("the start-up update check", lambda: desktop.traced("remote-version 0"))
    check(not desktop.traced("start 0"), "a running service was started again")

    quit_client(desktop, client, "Return")
    client.wait_log(log_pattern(
        "stop Brevane before client quit: stop Brevane: exit status 1: "
        "brevane stop: stop failed on purpose (BREVANE_SAMPLE_FAIL)"))
    dialog = client.dialog("停止 Brevane 失败", "stop-failed")
    client.answer(dialog, "Return")
    check(client.running(), "the client ended although the service could not be stopped")
    check(desktop.service_running(), "the service stopped although stop failed")

    os.unlink(fail_file)
    quit_client(desktop, client, "Return")
    status = client.wait_exit()
    check(status == 0, f"the client exited with {status}")
    check(not desktop.service_running(), "the second Quit left the service running")


SCENARIOS = {f.__name__: f for f in (first_start, update, install_failure, stop_failure)}
TOOLS = ("Xvfb", "trayer", "xdotool", "xdpyinfo", "import", "openssl")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir")
    parser.add_argument("--client")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("scenario", nargs="?", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if not (args.build_dir and args.client and args.scenario):
        parser.error("--build-dir, --client and a scenario are needed")
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print(f"missing tools: {' '.join(missing)} (bash scripts/install-deps installs them)", file=sys.stderr)
        return 1

    # Ended from outside (a CTest timeout, Ctrl-C): still end what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    desktop = Desktop(args.scenario, args.build_dir, args.client)
    try:
        desktop.start_display()
        SCENARIOS[args.scenario](desktop)
    except TestFailure as failure:
        desktop.log(f"FAILED: {failure}")
        try:
            desktop.screenshot("root", "failure-screen")
        except Exception:  # the X server may be what failed
            pass
        print(f"files: {desktop.root}; client log: {os.path.join(desktop.root, 'client.log')}")
        return 1
    finally:
        desktop.close()
    print(f"{args.scenario}: passed in {time.monotonic() - started:.1f} s; "
          f"screenshots in {desktop.shots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
