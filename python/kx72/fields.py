"""Codeline fields through libkx72checks, so that Python reports the same fields as
`kx72 scan --json` and every other front end."""

from __future__ import annotations

import ctypes
import warnings
from typing import Any, Dict, Optional

from . import _constants as k
from . import _native

_FIELD_SIZE = 256  # KXC_FIELD_SIZE
_MAX_CODELINE = _FIELD_SIZE - 1


class _E13bFields(ctypes.Structure):
    _fields_ = [("auxiliary", ctypes.c_char * _FIELD_SIZE),
                ("transit", ctypes.c_char * _FIELD_SIZE),
                ("on_us", ctypes.c_char * _FIELD_SIZE),
                ("amount", ctypes.c_char * _FIELD_SIZE)]


class _Cmc7Zone(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char * _FIELD_SIZE),
                ("start", ctypes.c_char * 2),
                ("end", ctypes.c_char * 2)]


def _checks_library() -> ctypes.CDLL:
    library = _native.load("libkx72checks.so.1")
    if not getattr(library, "_kx72_fields_declared", False):
        library.kxcSplitE13b.restype = ctypes.c_int
        library.kxcSplitE13b.argtypes = [ctypes.c_char_p, ctypes.POINTER(_E13bFields)]
        library.kxcSplitCmc7.restype = ctypes.c_int
        library.kxcSplitCmc7.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Cmc7Zone),
                                         ctypes.c_int]
        library._kx72_fields_declared = True
    return library


def _field(raw: bytes) -> Optional[str]:
    return raw.decode("latin-1") or None


def split_e13b(codeline: str) -> Dict[str, Optional[str]]:
    """The E13B fields: auxiliary, transit, on_us, amount (None where absent)."""
    fields = _E13bFields()
    if _checks_library().kxcSplitE13b(codeline.encode("latin-1"), ctypes.byref(fields)) != 0:
        raise ValueError(f"not an E13B codeline of at most {_MAX_CODELINE} characters")
    return {name: _field(getattr(fields, name)) for name, _ in _E13bFields._fields_}


def split_cmc7(codeline: str) -> Dict[str, Any]:
    """The CMC7 zones: text, and the separators before and after each."""
    library = _checks_library()
    line = codeline.encode("latin-1")
    count = library.kxcSplitCmc7(line, None, 0)
    if count < 0:
        raise ValueError(f"not a CMC7 codeline of at most {_MAX_CODELINE} characters")
    zones = (_Cmc7Zone * max(count, 1))()
    library.kxcSplitCmc7(line, zones, count)
    return {"zones": [{"text": z.text.decode("latin-1"), "start": z.start.decode("latin-1"),
                       "end": z.end.decode("latin-1")} for z in zones[:count]]}


def codeline_fields(codeline: str, font: int) -> Optional[Dict[str, Any]]:
    """The fields of `codeline` read in `font` (a KXLIB_FONT_* number); None when no
    font was used, the line is too long to split, or libkx72checks is not installed
    (a warning then names it once)."""
    try:
        if font == k.FONT_E13B:
            return split_e13b(codeline)
        if font == k.FONT_CMC7:
            return split_cmc7(codeline)
    except ValueError:
        return None
    except _native.LibraryNotFound as missing:
        warnings.warn(f"codeline fields need libkx72checks: {missing}", RuntimeWarning,
                      stacklevel=2)
        return None
    return None
