"""The printer side (cheque codeline reader, magnetic stripe unit, passbook printer)
through libkx72wrap, with the same exchanges as `kx72 printer`."""

from __future__ import annotations

import ctypes
import os
import time
from typing import List, Optional, Tuple

from . import _constants as k
from . import _native
from .errors import PrinterError
from .scanner import _select_device

_PREFIX = b"\x14\x14\x1b\x14"
_FORM_FEED = b"\x0c"
_PAUSE_S = 0.1  # the device's pause between writing a command and reading its reply
_REPLY_BUFFER = 100  # the longest reply accepted
_READ_SIZE = 512  # one whole transfer chunk of the wrapper
_DRAIN_WAIT_MS = 100
_MAX_DRAIN_READS = 64
_PRINT_BLOCK = 512
DEFAULT_READ_LIMIT_MS = 15000

_STRIPE_STATUS = {
    ord("p"): "Length error : code -> ",
    ord("q"): "Data read error : code -> ",
    ord("r"): "Start Sentinel not found : code -> ",
    ord("s"): "End Sentinel not found : code -> ",
    ord("t"): "LRC error : code -> ",
    ord("u"): "Field separator error : code -> ",
    ord("v"): "Field separator : code -> ",
    ord("w"): "Field1 and Field2 are different! : code -> ",
}

# Stripe standards and the longest data each takes (digits only).
STRIPE_STANDARDS = {"ibm": 36, "iso": 45, "ansi": 45, "burr": 36}


def frame(command: bytes) -> bytes:
    """The printer's frame: 14 14 1B 14, the 16-bit little-endian count, the command."""
    return _PREFIX + len(command).to_bytes(2, "little") + command


class Printer:
    """The printer side of a device.

    ``kx72.Printer(device="builtin")`` drives printer `index` of the wrapper's list.
    Each call is one exchange: connect, drop what the printer still holds, write the
    command, wait the device's pauses, read the reply, disconnect. A failed wrapper call
    or a reply that is not what was asked for raises PrinterError."""

    def __init__(self, device: Optional[str] = "builtin", index: int = 0,
                 read_limit_ms: int = DEFAULT_READ_LIMIT_MS):
        if not 0 <= index < k.WRAP_MAX_PRINTERS:
            raise ValueError(f"index: 0 to {k.WRAP_MAX_PRINTERS - 1}, not {index!r}")
        if read_limit_ms <= 0:
            raise ValueError("read_limit_ms must be positive")
        _select_device(device)
        self._lib = _native.wrapper_library()
        if device is not None:
            self._lib.Kx72wrap_refreshlist()
        self._index = index
        self._read_limit_ms = read_limit_ms

    @staticmethod
    def list(device: Optional[str] = "builtin") -> List[str]:
        """The paths of the printers found."""
        _select_device(device)
        lib = _native.wrapper_library()
        if device is not None:
            lib.Kx72wrap_refreshlist()
        paths = (ctypes.c_char_p * k.WRAP_MAX_PRINTERS)()
        count = ctypes.c_int32(k.WRAP_MAX_PRINTERS)
        status = lib.Kx72wrap_list(ctypes.byref(count), paths)
        if status == k.WRAP_E_NO_PRINTERS:
            return []
        _check(lib, status, "list")
        return [os.fsdecode(paths[i]) for i in range(count.value)]

    # the exchanges
    def serial(self) -> str:
        """The printer's USB id (serial)."""
        reply = self._exchange(frame(b"\x1d\x00\x02"), pauses=15, enough=None)
        return _positions(reply, 7)

    def read_cheque(self) -> str:
        """The codeline of the cheque in the printer."""
        reply = self._exchange(frame(b"5R"), pauses=15, enough=8)
        return _positions(reply, 8)

    def read_stripe(self) -> str:
        """The passbook's magnetic stripe data."""
        reply = self._exchange(frame(b"<R"), pauses=20, enough=8)
        if len(reply) >= 7 and reply[6] in _STRIPE_STATUS:
            raise PrinterError(reply[6], _STRIPE_STATUS[reply[6]] + chr(reply[6]), "read_stripe")
        return _positions(reply, 8)

    def write_stripe(self, data: str, standard: str = "ibm") -> None:
        """Writes `data` (digits) to the passbook's stripe; `standard` is the one the
        printer is set up for (it bounds the length)."""
        if standard not in STRIPE_STANDARDS:
            raise ValueError(f"standard: one of {', '.join(STRIPE_STANDARDS)}")
        if not data.isdigit() or not data.isascii():
            raise ValueError("the stripe data is digits only")
        if len(data) > STRIPE_STANDARDS[standard]:
            raise ValueError(f"{len(data)} digits, but the {standard} standard holds "
                             f"{STRIPE_STANDARDS[standard]}")
        self._exchange(frame(b"<W") + data.encode("ascii") + b"!", pauses=10, enough=2)

    def eject(self) -> None:
        """Ejects the document from the printer."""
        self._exchange(frame(b"\x07\x00") + _FORM_FEED, pauses=20, enough=0)

    def print_bytes(self, data: bytes) -> None:
        """Prints `data` as it is (512-byte blocks), then a form feed."""
        door = self._connect()
        try:
            for start in range(0, len(data), _PRINT_BLOCK):
                self._write(door, data[start:start + _PRINT_BLOCK])
                time.sleep(_PAUSE_S)
            self._write(door, _FORM_FEED)
            time.sleep(_PAUSE_S)
        finally:
            self._disconnect(door)

    # one exchange
    def _exchange(self, command: bytes, pauses: int, enough: Optional[int]) -> bytes:
        door = self._connect()
        try:
            if enough != 0:
                self._drain(door)
            self._write(door, command)
            time.sleep(pauses * _PAUSE_S)
            return b"" if enough == 0 else self._read_reply(door, enough)
        finally:
            self._disconnect(door)

    def _connect(self) -> ctypes.c_int32:
        door = ctypes.c_int32(0)
        _check(self._lib, self._lib.Kx72wrap_connect(ctypes.byref(door), self._index), "connect")
        return door

    def _disconnect(self, door: ctypes.c_int32) -> None:
        _check(self._lib, self._lib.Kx72wrap_disconnect(ctypes.byref(door)), "disconnect")

    def _write(self, door: ctypes.c_int32, data: bytes) -> None:
        sent = ctypes.c_uint32(0)
        _check(self._lib, self._lib.Kx72wrap_write(door.value, data, len(data),
                                                   ctypes.byref(sent), k.WRAP_WAIT_FOREVER),
               "write")

    def _read(self, door: ctypes.c_int32, wait_ms: int) -> Tuple[int, bytes]:
        buffer = ctypes.create_string_buffer(_READ_SIZE)
        count = ctypes.c_uint32(0)
        status = self._lib.Kx72wrap_read(door.value, buffer, _READ_SIZE, ctypes.byref(count),
                                         wait_ms)
        return status, buffer.raw[:min(count.value, _READ_SIZE)]

    def _drain(self, door: ctypes.c_int32) -> None:
        # Bytes left from an earlier reply are dropped, never taken for this reply.
        for _ in range(_MAX_DRAIN_READS):
            status, data = self._read(door, _DRAIN_WAIT_MS)
            if status != k.WRAP_OK or not data:
                return

    def _read_reply(self, door: ctypes.c_int32, enough: Optional[int]) -> bytes:
        deadline = time.monotonic() + self._read_limit_ms / 1000
        while True:
            left_ms = int((deadline - time.monotonic()) * 1000)
            if left_ms <= 0:
                raise PrinterError(k.WRAP_E_TIMEOUT, "io timeout", "read")
            status, reply = self._read(door, left_ms)
            _check(self._lib, status, "read")
            if len(reply) > _REPLY_BUFFER:
                raise PrinterError(k.WRAP_E_READ, f"Reply too long: {len(reply)} bytes received, "
                                   f"at most {_REPLY_BUFFER} expected", "read")
            if enough is None or len(reply) >= enough:
                return reply


def _positions(reply: bytes, first: int) -> str:
    """The reply's bytes from 1-based position `first` to n-1 (the last byte ends it)."""
    return reply[first - 1:-1].decode("latin-1") if len(reply) > first else ""


def _check(lib: ctypes.CDLL, status: int, step: str) -> None:
    if status != k.WRAP_OK:
        text = ctypes.create_string_buffer(256)
        number = lib.Kx72wrap_geterrno(text, 256)
        raise PrinterError(status, _native.text(text) or f"status {number}", step)
