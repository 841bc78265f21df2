"""Exceptions: every negative result of the scanner library, and every failed status of
the printer wrapper, becomes an Error carrying the library's code and description."""

from __future__ import annotations

import ctypes
from typing import Optional

from . import _constants as k
from . import _native


class Error(Exception):
    """A call of the kit's libraries failed.

    Attributes: ``code`` (the library's result or status number), ``description`` (the
    library's own text for it) and ``call`` (the function that returned it)."""

    def __init__(self, code: int, description: str, call: str = ""):
        self.code = code
        self.description = description
        self.call = call
        where = f"{call}: " if call else ""
        super().__init__(f"{where}{code} {description}")


class DeviceNotFound(Error):
    """No device was found where the session looked (-1)."""


class DeviceBusy(Error):
    """Another process holds the device (-11)."""


class FeederEmpty(Error):
    """No document came at the input within the wait (-18)."""


class Jam(Error):
    """A document is stuck in the track (-23): take it out."""


class CodelineNotRead(Error):
    """The codeline of the document could not be read (-7)."""


class Timeout(Error):
    """The device or the document's processing did not answer in time (-16)."""


class FileWriteError(Error):
    """An image file or the PDF could not be written (-3)."""


class NotInitialised(Error):
    """No session is open (-98)."""


class Busy(Error):
    """Another call of this process owns the library (-99)."""


class PrinterError(Error):
    """A printer wrapper call failed, or the printer's reply was not what was asked for."""


_CLASSES = {
    k.ERR_DEVICE_NOT_FOUND: DeviceNotFound,
    k.ERR_USB_OPEN: DeviceNotFound,
    k.ERR_DEVICE_NOT_AVAILABLE: DeviceBusy,
    k.ERR_FEEDER_EMPTY: FeederEmpty,
    k.ERR_DOC_POSITION: Jam,
    k.ERR_DECODE: CodelineNotRead,
    k.ERR_TIMEOUT: Timeout,
    k.ERR_FILE_WRITE: FileWriteError,
    k.ERR_NOT_INITTED: NotInitialised,
    k.ERR_NOT_EXECUTABLE: Busy,
}


def describe(code: int) -> str:
    """The scanner library's English description of `code`."""
    buffer = ctypes.create_string_buffer(k.DESCRIPTION_SIZE)
    _native.scanner_library().kxGetErrorDescription(code, buffer)
    return _native.text(buffer)


def scanner_error(code: int, call: str, description: Optional[str] = None) -> Error:
    """The exception for a negative result `code` of the scanner library's `call`."""
    return _CLASSES.get(code, Error)(code, description or describe(code), call)


def check(code: int, call: str) -> int:
    """Returns a non-negative result; raises the matching Error for a negative one."""
    if code < 0:
        raise scanner_error(code, call)
    return code
