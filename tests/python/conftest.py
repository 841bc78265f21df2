"""Shared set-up of the Python package's tests: the build tree's libraries, a private
lock folder, and children that run a scan on a feed of their own (the builtin device
reads its feed once per process)."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.environ.get("KX72_PYTHON_ROOT", os.path.join(HERE, "..", "..", "python"))
sys.path.insert(0, PACKAGE_ROOT)


@pytest.fixture(autouse=True, scope="session")
def _private_environment(tmp_path_factory):
    if not os.environ.get("KX72_LIBRARY_PATH"):
        pytest.exit("KX72_LIBRARY_PATH must name the folders of the built libraries", 2)
    locks = tmp_path_factory.mktemp("locks")
    os.chmod(locks, 0o700)
    os.environ["KX72_LOCK_DIR"] = str(locks)
    os.environ["KX72_VIRTUAL_DEVICE"] = "builtin"
    os.environ.pop("KX72_VIRTUAL_FEED", None)


def write_feed(folder, documents, loop=False):
    """A feed file of `documents` (section name -> {key: value}) in `folder`."""
    lines = ["[FEED]", f"LOOP={1 if loop else 0}"]
    for name, keys in documents.items():
        lines.append(f"[{name}]")
        lines += [f"{key}={value}" for key, value in keys.items()]
    path = os.path.join(folder, "feed.ini")
    with open(path, "w", encoding="ascii") as handle:
        handle.write("\n".join(lines) + "\n")
    return path


def cheque(codeline, font="E13B", sample=0, fault=None):
    keys = {"SAMPLE": sample, "WIDTH_MM": 175, "HEIGHT_MM": 80, "CODELINE": codeline,
            "MICRFONT": font}
    if fault:
        keys["FAULT"] = fault
    return keys


E13B_LINE = "<021000021< 123456789: 0042"
CMC7_LINE = "<0012345<0123456789012>000123456789:"


def run_child(code, feed=None, timeout=120, **popen):
    """Runs `code` in a fresh Python with the package importable, on `feed`; returns the
    JSON objects it printed, one a line (and the finished process as `.process`)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = PACKAGE_ROOT
    if feed is not None:
        env["KX72_VIRTUAL_FEED"] = feed
    process = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                             capture_output=True, text=True, timeout=timeout, **popen)
    if process.returncode != 0:
        raise AssertionError(f"child failed ({process.returncode}):\n{process.stderr}")
    return [json.loads(line) for line in process.stdout.splitlines() if line.startswith("{")]


# A child prints each document as a JSON line with this function.
CHILD_PRELUDE = """
import json, kx72
def show(doc):
    print(json.dumps({"id": doc.id, "codeline": doc.codeline, "font": doc.font,
                      "fields": doc.fields, "pocket": doc.pocket, "problems": doc.problems,
                      "front": doc.front.file if doc.front else None,
                      "rear": doc.rear.file if doc.rear else None}), flush=True)
def fail(error):
    print(json.dumps({"error": type(error).__name__, "code": error.code}), flush=True)
"""
