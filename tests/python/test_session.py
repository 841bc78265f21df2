"""Sessions, settings, errors, the header's numbers and PDFs, on the builtin device's
own sample documents."""

import os
import shutil
import subprocess
import sys

import pytest

import kx72
from kx72 import _constants as k
from kx72.errors import scanner_error

from conftest import E13B_LINE, cheque, run_child, write_feed

HERE = os.path.dirname(os.path.abspath(__file__))


def test_a_session_opens_reports_and_closes_and_opens_again():
    for _ in range(2):
        with kx72.Scanner(device="builtin") as scanner:
            status = scanner.status()
            assert "KX72" in status["identity"]
            assert status["front_camera"] and status["rear_camera"]
        with pytest.raises(kx72.NotInitialised):
            scanner.status()


@pytest.mark.parametrize("setting, value", [
    ("resolution", 250), ("resolution", "300"), ("brightness", 151), ("cut", -1),
    ("front_format", "gif"), ("rear_format", 3), ("colours", "purple"),
    ("fast_eject", 1), ("counter", True), ("directory", ""), ("directory", "a\nb"),
    ("front_name_format", "a/%05d"), ("front_name_format", "no-counter"),
    ("front_name_format", "%d-%d"), ("rear_name_format", "%s"), ("rotation", 45),
])
def test_settings_are_checked_before_they_reach_the_library(setting, value):
    with kx72.Scanner() as scanner:
        with pytest.raises(ValueError, match=setting):
            scanner.set(setting, value)
        assert scanner.get(setting) is None


def test_settings_as_keywords_and_properties_reach_the_scan(tmp_path):
    feed = write_feed(tmp_path, {"a": cheque(E13B_LINE), "b": cheque(E13B_LINE)})
    sides = run_child(f"""
        import json, kx72
        with kx72.Scanner(resolution=200, front_format="jpeg") as scanner:
            assert scanner.resolution == 200 and scanner.front_format == "jpeg"
            for dpi in (200, 300):
                scanner.resolution = dpi
                doc = next(scanner.scan(out={str(tmp_path)!r}, rear="none"))
                print(json.dumps({{"width": doc.front.width, "file": doc.front.file,
                                  "rear": doc.rear is None}}))
    """, feed=feed)
    # The same 175 mm cheque: 1378 pixels at 200 dpi, 2067 at 300 dpi.
    assert [abs(side["width"] - round(175 / 25.4 * dpi)) <= 2
            for side, dpi in zip(sides, (200, 300))] == [True, True]
    assert all(side["file"].endswith(".jpg") and side["rear"] for side in sides)


def test_unknown_settings_are_refused_by_name():
    with pytest.raises(TypeError, match="resolutoin"):
        kx72.Scanner(resolutoin=300)
    with kx72.Scanner() as scanner:
        with pytest.raises(AttributeError, match="dpi"):
            scanner.set("dpi", 300)


@pytest.mark.parametrize("code, cls", [
    (k.ERR_DEVICE_NOT_FOUND, kx72.DeviceNotFound), (k.ERR_USB_OPEN, kx72.DeviceNotFound),
    (k.ERR_DEVICE_NOT_AVAILABLE, kx72.DeviceBusy), (k.ERR_FEEDER_EMPTY, kx72.FeederEmpty),
    (k.ERR_DOC_POSITION, kx72.Jam), (k.ERR_DECODE, kx72.CodelineNotRead),
    (k.ERR_TIMEOUT, kx72.Timeout), (k.ERR_FILE_WRITE, kx72.FileWriteError),
    (k.ERR_NOT_INITTED, kx72.NotInitialised), (k.ERR_NOT_EXECUTABLE, kx72.Busy),
    (k.ERR_GENERIC, kx72.Error), (k.ERR_ACK, kx72.Error),
])
def test_each_result_raises_its_class_with_the_library_description(code, cls):
    error = scanner_error(code, "kxScan")
    assert type(error) is cls and isinstance(error, kx72.Error)
    assert error.code == code and error.call == "kxScan"
    assert error.description == kx72.describe(code) != ""
    assert str(error) == f"kxScan: {code} {error.description}"


def test_library_descriptions_are_the_libraries_own():
    assert kx72.describe(k.ERR_FEEDER_EMPTY) == "Feeder is empty"
    assert kx72.describe(k.ERR_DEVICE_NOT_FOUND) == "Device Not Found"


def test_a_folder_without_a_device_raises_device_not_found(tmp_path):
    result = run_child(f"""
        import json, kx72
        try:
            kx72.Scanner(device={str(tmp_path)!r}).open()
        except kx72.Error as error:
            print(json.dumps({{"error": type(error).__name__, "code": error.code}}))
    """)
    assert result == [{"error": "DeviceNotFound", "code": k.ERR_DEVICE_NOT_FOUND}]
    with pytest.raises(ValueError, match="builtin, usb"):
        kx72.Scanner(device=str(tmp_path / "missing")).open()


def test_the_package_numbers_are_the_headers_numbers():
    headers = os.environ.get("KX72_PUBLIC_HEADERS", "").split(os.pathsep)
    if len(headers) != 2:
        pytest.skip("KX72_PUBLIC_HEADERS does not name kx72lib.h and kx72wrap.h")
    generator = os.path.join(HERE, "..", "..", "python", "gen_constants.py")
    generated = subprocess.run([sys.executable, generator, *headers], check=True,
                               capture_output=True, text=True).stdout
    with open(k.__file__, encoding="utf-8") as committed:
        assert committed.read() == generated, "run python/gen_constants.py to update"


def test_pdf_gathers_pages_and_refuses_what_is_no_page(tmp_path):
    with kx72.Scanner() as scanner:
        doc = next(scanner.scan(out=tmp_path, front="jpeg", rear="tiffg4", colour="green"))
    out = kx72.pdf(doc.files(), tmp_path / "doc.pdf")
    if shutil.which("qpdf"):
        subprocess.run(["qpdf", "--check", out], check=True, capture_output=True)
        pages = subprocess.run(["qpdf", "--show-npages", out], check=True, capture_output=True,
                               text=True).stdout
        assert pages.strip() == "2"
    with pytest.raises(ValueError, match="no page"):
        kx72.pdf([], tmp_path / "empty.pdf")
    not_an_image = tmp_path / "notes.txt"
    not_an_image.write_text("not an image")
    with pytest.raises(kx72.Error):
        kx72.pdf([not_an_image], tmp_path / "bad.pdf")
    assert not (tmp_path / "bad.pdf").exists()
