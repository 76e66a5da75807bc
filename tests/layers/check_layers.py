"""Every include of the programs' code points down the layers.

The folders are layers, listed here from the bottom up; a file may include
the headers of its own folder and of the folders below it. Folders on one
step are peers that never include each other. Inside host/, the line and
the console meet only through their interfaces, line.h and console.h.

    python3 check_layers.py SOURCE_ROOT

prints each include that points up or sideways and exits 1 if there is any.
"""

import pathlib
import re
import sys

# Bottom first; a tuple is one step of peers.
LAYERS = [
    ("common",),
    ("host/clock", "host/restore"),
    ("host/line", "host/console"),
    ("host/dos", "host/os2_api"),
    ("host/scripted",),
    ("display",),
    ("link",),
    ("os2_port",),
    ("crc",),
    ("transfer",),
    ("blockproto", "zmodem"),
    ("dispatch",),
    ("programs",),
]

# The one way the line and the console see each other.
PEER_INTERFACES = {
    ("host/line", "host/console"): {"host/console/console.h"},
    ("host/console", "host/line"): {"host/line/line.h"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def rank_of(folder):
    for rank, step in enumerate(LAYERS):
        if folder in step:
            return rank
    return None


def folder_of(path):
    """The layer folder a source path (relative to the root) belongs to."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) >= 2 and parts[0] == "host":
        return "host/" + parts[1] if len(parts) > 2 else None
    return parts[0] if len(parts) > 1 else None


def violations(root):
    found = []
    for step in LAYERS:
        for folder in step:
            for source in sorted((root / folder).glob("*")):
                if source.suffix not in (".cpp", ".h", ".c"):
                    continue
                here = folder_of(source.relative_to(root).as_posix())
                for target in INCLUDE.findall(source.read_text(errors="replace")):
                    there = folder_of(target)
                    if there is None or there == here:
                        continue
                    allowed = PEER_INTERFACES.get((here, there))
                    if allowed is not None:
                        ok = target in allowed
                    else:
                        ok = rank_of(there) is not None and rank_of(there) < rank_of(here)
                    if not ok:
                        found.append(f"{source.relative_to(root)}: {target}")
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    missing = [f for step in LAYERS for f in step if not (root / f).is_dir()]
    if missing:
        print("layer folders missing:", ", ".join(missing))
        return 1
    found = violations(root)
    for line in found:
        print("points up or sideways:", line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
