"""Multi-page PDF documents from image files, through the scanner library's builder."""

from __future__ import annotations

import ctypes
import os
from typing import Iterable, Union

from . import _constants as k
from . import _native
from .errors import check

PathLike = Union[str, os.PathLike]


def pdf(files: Iterable[PathLike], out: PathLike) -> str:
    """Gathers the image files (JPEG, TIFF, TIFF G4; one page each) into the PDF `out`
    and returns its path. The PDF is written beside its name and renamed onto it when
    complete, so a failure leaves no half-written file (one multi-page document per
    process at a time). Raises Error when a page is
    refused or the PDF cannot be written."""
    lib = _native.scanner_library()
    target = os.fsencode(out)
    if len(target) >= k.NAME_SIZE:
        raise ValueError(f"the PDF's path is longer than {k.NAME_SIZE - 1} bytes")
    check(lib.kxMultiPageOpen(0, 0), "kxMultiPageOpen")
    pages = 0
    for name in files:
        check(lib.kxMultiPageAppend(os.fsencode(name)), f"kxMultiPageAppend({os.fsdecode(name)})")
        pages += 1
    if pages == 0:
        raise ValueError("no page: a PDF needs at least one image file")
    path = ctypes.create_string_buffer(target, k.NAME_SIZE)
    check(lib.kxMultiPageClose(path), "kxMultiPageClose")
    return os.fsdecode(out)

