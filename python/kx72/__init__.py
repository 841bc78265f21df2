"""kx72: the KX72 and KX72 Plus cheque and passbook devices from Python.

    import kx72
    with kx72.Scanner(device="builtin") as scanner:
        for doc in scanner.scan(count=3, font="auto", front="jpeg", rear="jpeg", out="scans"):
            print(doc.id, doc.codeline, doc.fields, doc.pocket, doc.problems)

Over the kit's C libraries (libkx72lib, libkx72wrap, libkx72checks), loaded on first
use from KX72_LIBRARY_PATH or through the system loader.
"""

from . import _constants as constants
from .errors import (Busy, CodelineNotRead, DeviceBusy, DeviceNotFound, Error, FeederEmpty,
                     FileWriteError, Jam, NotInitialised, PrinterError, Timeout, describe)
from .fields import codeline_fields, split_cmc7, split_e13b
from .pdf import pdf
from .printer import Printer
from .scanner import (COLOURS, FORMATS, POCKET_MAIN, POCKET_OTHER, Document, ScanInterrupted,
                      Scanner, Side)

__version__ = "1.0.0"

__all__ = [
    "Busy", "CodelineNotRead", "COLOURS", "constants", "DeviceBusy", "DeviceNotFound",
    "Document", "Error", "FeederEmpty", "FileWriteError", "FORMATS", "Jam", "NotInitialised",
    "pdf", "POCKET_MAIN", "POCKET_OTHER", "Printer", "PrinterError", "ScanInterrupted",
    "Scanner", "Side", "Timeout", "codeline_fields", "describe", "split_cmc7", "split_e13b",
]
