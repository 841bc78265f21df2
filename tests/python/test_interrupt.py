"""Ctrl-C during a scan stops after the document in progress and hands over every
document scanned."""

import json
import os
import signal
import subprocess
import sys

from conftest import PACKAGE_ROOT


def test_ctrl_c_stops_after_the_document_in_progress(tmp_path):
    code = f"""
import json, kx72
seen = []
try:
    with kx72.Scanner(device="builtin") as scanner:
        for doc in scanner.scan(count=200, front="jpeg", rear="jpeg", out={str(tmp_path)!r}):
            seen.append(doc.id)
            print(json.dumps({{"id": doc.id, "files": doc.files()}}), flush=True)
except KeyboardInterrupt as stop:
    print(json.dumps({{"interrupted": [d.id for d in stop.documents], "seen": seen}}), flush=True)
"""
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                             text=True)
    first = json.loads(child.stdout.readline())
    child.send_signal(signal.SIGINT)
    rest, _ = child.communicate(timeout=60)
    lines = [first] + [json.loads(line) for line in rest.splitlines()]
    assert child.returncode == 0
    end = lines[-1]
    assert end["interrupted"] == end["seen"] == [line["id"] for line in lines[:-1]]
    assert 1 <= len(end["seen"]) < 200
    for line in lines[:-1]:
        assert len(line["files"]) == 2 and all(os.path.getsize(f) > 0 for f in line["files"])
