"""Loading of the kit's C libraries and their prototypes (ctypes).

The libraries are found through KX72_LIBRARY_PATH (folders separated by ':', searched
in order: the build tree's tests use it), then by the system loader under their SONAME.
Each library is loaded once per process, on first use.
"""

from __future__ import annotations

import ctypes
import os
import threading
from ctypes import POINTER, c_char, c_char_p, c_int, c_int32, c_uint, c_uint32, c_void_p
from typing import Optional

_lock = threading.Lock()
_loaded: dict[str, ctypes.CDLL] = {}


class LibraryNotFound(OSError):
    """A library of the kit could not be loaded; the message names what was tried."""


def load(soname: str) -> ctypes.CDLL:
    with _lock:
        if soname in _loaded:
            return _loaded[soname]
        tried = []
        for folder in filter(None, os.environ.get("KX72_LIBRARY_PATH", "").split(os.pathsep)):
            path = os.path.join(folder, soname)
            if os.path.exists(path):
                library = ctypes.CDLL(path)
                break
            tried.append(path)
        else:
            try:
                library = ctypes.CDLL(soname)
            except OSError as error:
                tried.append(f"{soname} through the system loader ({error})")
                raise LibraryNotFound(
                    f"cannot load {soname}: tried " + ", ".join(tried)
                    + "; install the kit's library package or set KX72_LIBRARY_PATH"
                ) from None
        _loaded[soname] = library
        return library


def _declare(library: ctypes.CDLL, name: str, result, *arguments) -> None:
    function = getattr(library, name)
    function.restype = result
    function.argtypes = list(arguments)


EVENT_CALLBACK = ctypes.CFUNCTYPE(None, c_int, c_int, c_void_p)


def scanner_library() -> ctypes.CDLL:
    """libkx72lib with every export's prototype set."""
    library = load("libkx72lib.so.1")
    if getattr(library, "_kx72_declared", False):
        return library
    p_int, p_uint = POINTER(c_int), POINTER(c_uint)
    _declare(library, "kxClose", c_int)
    _declare(library, "kxEject", c_int, c_int, c_int, c_int)
    _declare(library, "kxFree", c_int, c_int)
    _declare(library, "kxGetBuffer", c_int, c_int, c_int, p_int, p_int, p_int, c_void_p)
    _declare(library, "kxGetErrorDescription", c_int, c_int, POINTER(c_char))
    _declare(library, "kxGetStatus", c_int, c_int, POINTER(c_char), c_int)
    _declare(library, "kxInit", c_int, c_int, c_char_p)
    _declare(library, "kxMultiPageAppend", c_int, c_char_p)
    _declare(library, "kxMultiPageClose", c_int, POINTER(c_char))
    _declare(library, "kxMultiPageOpen", c_int, c_int, c_int)
    _declare(library, "kxReset", c_int, c_int)
    _declare(library, "kxScan", c_int, c_int, c_int, c_int, POINTER(c_char), p_uint)
    _declare(library, "kxSetParam", c_int, c_int, c_char_p)
    _declare(library, "kxStop", c_int)
    _declare(library, "kxTrace", c_int, c_int, c_char_p)
    _declare(library, "kxTraceSet", c_int, c_int, c_int, c_int, c_char_p)
    library._kx72_declared = True
    return library


def wrapper_library() -> ctypes.CDLL:
    """libkx72wrap with every export's prototype set."""
    library = load("libkx72wrap.so.1")
    if getattr(library, "_kx72_declared", False):
        return library
    p_i32, p_u32 = POINTER(c_int32), POINTER(c_uint32)
    _declare(library, "Kx72wrap_connect", c_int32, p_i32, c_int32)
    _declare(library, "Kx72wrap_disconnect", c_int32, p_i32)
    _declare(library, "Kx72wrap_read", c_int32, c_int32, c_void_p, c_int32, p_u32, c_int32)
    _declare(library, "Kx72wrap_write", c_int32, c_int32, c_void_p, c_int32, p_u32, c_int32)
    _declare(library, "Kx72wrap_list", c_int32, p_i32, POINTER(c_char_p))
    _declare(library, "Kx72wrap_refreshlist", c_int32)
    _declare(library, "Kx72wrap_geterrno", c_int32, POINTER(c_char), c_uint32)
    library._kx72_declared = True
    return library


def text(buffer) -> str:
    """A NUL-terminated byte buffer as text (bytes that are not UTF-8 kept as escapes)."""
    raw = bytes(buffer).split(b"\0", 1)[0]
    return raw.decode("utf-8", "backslashreplace")


def optional_path(value: Optional[str]) -> Optional[bytes]:
    return None if value is None else os.fsencode(value)
