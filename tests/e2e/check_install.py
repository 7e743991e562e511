#!/usr/bin/python3
"""Installs a build into a scratch folder (cmake --install) and checks the
desktop integration: both programs, the menu entry and the themed icons.

    check_install.py BUILD_DIR
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def main(build_dir):
    stage = tempfile.mkdtemp(prefix="brevane-install-")
    try:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", stage], check=True, stdout=subprocess.DEVNULL)
        problems = []
        for program in ("brevane-client", "brevanectl"):
            path = os.path.join(stage, "bin", program)
            if not os.access(path, os.X_OK):
                problems.append(f"bin/{program} is not installed as a program")

        entry_path = os.path.join(stage, "share", "applications", "brevane-client.desktop")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        if not entry.read(entry_path, encoding="utf-8"):
            problems.append("share/applications/brevane-client.desktop is missing")
        else:
            section = entry["Desktop Entry"]
            expected = {"Type": "Application", "Exec": "brevane-client", "Icon": "brevane-client", "Terminal": "false"}
            for key, value in expected.items():
                if section.get(key) != value:
                    problems.append(f"the desktop entry has {key}={section.get(key)!r}, not {value!r}")
            for key in ("Categories", "Keywords"):
                if not section.get(key, "").endswith(";"):
                    problems.append(f"the desktop entry's {key} list does not end with ';'")

        theme = os.path.join(stage, "share", "icons", "hicolor")
        icons = []
        for folder in sorted(os.listdir(theme)) if os.path.isdir(theme) else []:
            path = os.path.join(theme, folder, "apps", "brevane-client.png")
            if not os.path.exists(path):
                continue
            size, _, scale = folder.partition("@")
            width, height = (int(n) for n in size.split("x"))
            factor = int(scale or 1)
            if png_size(path) != (width * factor, height * factor):
                problems.append(f"{folder}/apps/brevane-client.png is {png_size(path)}, not {width * factor}x{height * factor}")
            icons.append(folder)
        if not icons:
            problems.append("no brevane-client icon in the hicolor theme")

        for problem in problems:
            print(problem)
        print(f"installed icons: {', '.join(icons)}")
        return 1 if problems else 0
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
