"""Scans on feeds of our own: what Python delivers is what `kx72 scan` delivers, and
every way a scan ends raises its own error."""

import csv
import hashlib
import json
import os
import subprocess

import pytest

import kx72

from conftest import CHILD_PRELUDE, CMC7_LINE, E13B_LINE, cheque, run_child, write_feed

MIXED = {"e13b": cheque(E13B_LINE), "cmc7": cheque(CMC7_LINE, "CMC7", sample=1),
         "unreadable": cheque(E13B_LINE, fault="micrerror"), "again": cheque(E13B_LINE)}


def digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def test_a_batch_gives_what_the_command_line_gives_byte_for_byte(tmp_path):
    cli = os.environ.get("KX72_CLI")
    if not cli:
        pytest.skip("KX72_CLI does not name the kx72 program")
    feed = write_feed(tmp_path, MIXED)
    env = dict(os.environ, KX72_VIRTUAL_FEED=feed)
    scanned = subprocess.run([cli, "scan", "--device", "builtin", "--batch", "--font", "auto",
                              "--front", "jpeg", "--rear", "jpeg", "--out", str(tmp_path / "cli"),
                              "--json"], env=env, capture_output=True, text=True, timeout=120)
    expected = [json.loads(line) for line in scanned.stdout.splitlines()]
    expected = [line for line in expected if line["type"] == "document"]
    delivered = run_child(CHILD_PRELUDE + f"""
with kx72.Scanner(device="builtin") as scanner:
    for doc in scanner.scan(count=None, font="auto", front="jpeg", rear="jpeg",
                            out={str(tmp_path / "py")!r}):
        show(doc)
""", feed=feed)
    assert len(delivered) == len(expected) == 4
    for ours, theirs in zip(delivered, expected):
        for key in ("id", "codeline", "fields", "pocket", "problems"):
            assert ours[key] == theirs[key], key
        assert ours["font"] == theirs["font"]
        for side in ("front", "rear"):
            assert digest(ours[side]) == digest(theirs[side])
    unreadable = delivered[2]
    assert unreadable["pocket"] == kx72.POCKET_OTHER and unreadable["codeline"] is None
    assert unreadable["problems"] and "codeline not read" in unreadable["problems"][0]
    assert delivered[0]["fields"]["transit"] == "021000021"
    assert [z["text"] for z in delivered[1]["fields"]["zones"]][:2] == ["0012345",
                                                                        "0123456789012"]


@pytest.mark.parametrize("documents, scan, delivered, error", [
    # A count past the input's end: the documents, then FeederEmpty.
    ({"one": cheque(E13B_LINE)}, "count=3", 1, "FeederEmpty"),
    # Until empty: the documents, no error.
    ({"one": cheque(E13B_LINE), "two": cheque(E13B_LINE)}, "count=None", 2, None),
    ({"one": cheque(E13B_LINE), "stuck": cheque(E13B_LINE, fault="jam")}, "count=2", 1, "Jam"),
    ({"bad": cheque(E13B_LINE, fault="micrerror")}, "count=1, stop_on_error=True", 0,
     "CodelineNotRead"),
])
def test_each_way_a_scan_ends(tmp_path, documents, scan, delivered, error):
    lines = run_child(CHILD_PRELUDE + f"""
with kx72.Scanner(device="builtin") as scanner:
    try:
        for doc in scanner.scan({scan}, font="e13b", front="jpeg", out={str(tmp_path)!r}):
            show(doc)
    except kx72.Error as error:
        fail(error)
""", feed=write_feed(tmp_path, documents))
    docs = [line for line in lines if "id" in line]
    errors = [line["error"] for line in lines if "error" in line]
    assert len(docs) == delivered
    assert errors == ([error] if error else [])
    assert all(os.path.isfile(doc["front"]) for doc in docs)


def test_images_are_shared_with_numpy_and_pillow_without_copies(tmp_path):
    numpy = pytest.importorskip("numpy")
    pytest.importorskip("PIL.Image")
    with kx72.Scanner() as scanner:
        colour = next(scanner.scan(out=tmp_path, front="nofile", rear="nofile", colour="colour"))
        grey = next(scanner.scan(out=tmp_path, front="nofile", rear="nofile", colour="green"))
    assert colour.front.file is None and colour.front.bits_per_pixel == 24
    array = colour.front.array()
    assert array.shape == (colour.front.height, colour.front.width, 3)
    assert numpy.shares_memory(array, numpy.frombuffer(colour.front.pixels, numpy.uint8))
    # The library's buffer holds the bottom row first: its first pixel is the bottom left.
    bottom = colour.front.height - 1
    colour.front.pixels[0:3] = b"\x01\x02\x03"
    assert array[bottom, 0].tolist() == [1, 2, 3]
    assert colour.front.image().getpixel((0, bottom)) == (1, 2, 3)
    image = grey.front.image()
    assert image.size == (grey.front.width, grey.front.height) and image.mode == "L"
    grey.front.pixels[grey.front.stride + 2] = 201  # the second row from the bottom, column 2
    row = grey.front.height - 2
    assert image.getpixel((2, row)) == 201 == grey.front.array()[row, 2]


def test_images_are_upright_as_the_files_are(tmp_path):
    numpy = pytest.importorskip("numpy")
    image_module = pytest.importorskip("PIL.Image")
    with kx72.Scanner() as scanner:
        doc = next(scanner.scan(out=tmp_path, front="tiff", rear="none", colour="green"))
    written = numpy.asarray(image_module.open(doc.front.file))
    assert numpy.array_equal(doc.front.array(), written)
    assert numpy.array_equal(numpy.asarray(doc.front.image()), written)


def test_nothing_is_fed_when_the_files_cannot_be_kept(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with kx72.Scanner() as scanner:
        with pytest.raises(kx72.FileWriteError, match="cannot create the folder"):
            next(scanner.scan(out=blocker / "sub", front="jpeg"))


def test_numbering_continues_after_the_files_in_the_folder(tmp_path):
    with kx72.Scanner() as scanner:
        first = [d.front.file for d in scanner.scan(2, out=tmp_path, front="jpeg",
                                                    rear="none", name="chq-%03d")]
        later = [d.front.file for d in scanner.scan(1, out=tmp_path, front="jpeg",
                                                    rear="none", name="chq-%03d")]
    assert [os.path.basename(f) for f in first + later] == ["chq-001.jpg", "chq-002.jpg",
                                                            "chq-003.jpg"]


def test_the_csv_example_lists_each_document(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "python", "examples",
                           "batch_to_csv.py")
    feed = write_feed(tmp_path, MIXED)
    run_child(f"import runpy, sys; sys.argv = ['batch_to_csv.py', {str(tmp_path / 'out')!r}]; "
              f"runpy.run_path({example!r}, run_name='__main__')", feed=feed)
    with open(tmp_path / "out" / "codelines.csv", encoding="utf-8") as handle:
        rows = list(csv.DictReader(handle))
    assert [r["transit"] for r in rows] == ["021000021", "", "", "021000021"]
    assert [r["pocket"] for r in rows] == ["1", "1", "0", "1"]
    assert rows[1]["font"] == "CMC7" and rows[1]["cmc7_zones"].startswith("0012345 ")
    assert all(os.path.isfile(r["front"]) and os.path.isfile(r["rear"]) for r in rows)
