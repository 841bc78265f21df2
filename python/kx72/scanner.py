"""The scanner: a session of libkx72lib, its settings, and scans as an iterator of
documents."""

from __future__ import annotations

import ctypes
import os
import re
import shutil
import signal
import threading
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Tuple, Union

from . import _constants as k
from . import _native
from .errors import FileWriteError, check, describe, scanner_error
from .fields import codeline_fields

POCKET_MAIN = 1  # documents that were read and filed completely
POCKET_OTHER = 0  # the pile to rescan or key in by hand

FORMATS: Mapping[str, int] = {
    "none": k.FORMAT_NONE, "raw": k.FORMAT_RAW, "bmp": k.FORMAT_BMP,
    "tiffg4": k.FORMAT_TIFF_G4, "jpeg": k.FORMAT_JPEG, "bmp16": k.FORMAT_BMP16,
    "tiff": k.FORMAT_TIFF, "tiff16": k.FORMAT_TIFF16, "tiffjpeg": k.FORMAT_TIFF_JPEG,
    "nofile": k.FORMAT_NO_FILE,
}
COLOURS: Mapping[str, int] = {
    "white": k.COLOUR_WHITE, "red": k.COLOUR_RED, "green": k.COLOUR_GREEN,
    "blue": k.COLOUR_BLUE, "colour": k.COLOUR_RGB, "color": k.COLOUR_RGB,
}
FONTS: Mapping[str, Tuple[int, ...]] = {
    "none": (k.FONT_NONE,), "cmc7": (k.FONT_CMC7,), "e13b": (k.FONT_E13B,),
    "auto": (k.FONT_E13B, k.FONT_CMC7),
}
_FONT_NAMES = {k.FONT_NONE: "none", k.FONT_CMC7: "CMC7", k.FONT_E13B: "E13B"}
_DEFAULT_QUALITY = 80  # as `kx72 scan`
_DEFAULT_THRESHOLD = 128
_CODELINE_SIZE = 128
_GREY_COLOURS = (k.COLOUR_WHITE, k.COLOUR_RED, k.COLOUR_GREEN, k.COLOUR_BLUE, k.COLOUR_GREY5)


# --- settings -------------------------------------------------------------------------

def _number(low: int, high: int) -> Callable[[Any], str]:
    def check_value(value: Any) -> str:
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise ValueError(f"an integer from {low} to {high}, not {value!r}")
        return str(value)
    return check_value


def _member(*allowed: int) -> Callable[[Any], str]:
    def check_value(value: Any) -> str:
        if isinstance(value, bool) or value not in allowed:
            raise ValueError(f"one of {', '.join(map(str, allowed))}, not {value!r}")
        return str(value)
    return check_value


def _named(names: Mapping[str, int], numbers: Optional[Callable[[Any], str]] = None):
    def check_value(value: Any) -> str:
        if isinstance(value, str) and value in names:
            return str(names[value])
        if numbers is not None and isinstance(value, int) and not isinstance(value, bool):
            return numbers(value)
        if isinstance(value, int) and not isinstance(value, bool) and value in names.values():
            return str(value)
        raise ValueError(f"one of {', '.join(names)}, not {value!r}")
    return check_value


def _flag(value: Any) -> str:
    if not isinstance(value, bool):
        raise ValueError(f"True or False, not {value!r}")
    return "1" if value else "0"


def _text(longest: int, printf_name: bool = False) -> Callable[[Any], str]:
    def check_value(value: Any) -> str:
        if not isinstance(value, str) or not 1 <= len(value) <= longest:
            raise ValueError(f"a text of 1 to {longest} characters, not {value!r}")
        if any(ord(c) < 0x20 or ord(c) == 0x7F for c in value):
            raise ValueError("control characters are not allowed")
        if printf_name:
            _NamePattern(value)  # one counter placeholder, no '/'
        return value
    return check_value


# Settings of kxSetParam: the header's name without KXLIB_PARAM_, lower case.
_SETTINGS: Dict[str, Tuple[int, Callable[[Any], str]]] = {
    "counter": (k.PARAM_COUNTER, _number(0, 2**31 - 2)),
    "cut": (k.PARAM_CUT, _number(0, 15)),
    "front_name_format": (k.PARAM_FRONT_NAME_FORMAT, _text(79, printf_name=True)),
    "rear_name_format": (k.PARAM_REAR_NAME_FORMAT, _text(79, printf_name=True)),
    "fast_eject": (k.PARAM_FAST_EJECT, _flag),
    "resolution": (k.PARAM_RESOLUTION, _member(100, 200, 300, 400, 500, 600)),
    "front_format": (k.PARAM_FRONT_FORMAT, _named(FORMATS)),
    "rear_format": (k.PARAM_REAR_FORMAT, _named(FORMATS)),
    "speed": (k.PARAM_SPEED, _number(0, 1)),
    "colours": (k.PARAM_COLOURS, _named(COLOURS, _number(0, 255))),
    "directory": (k.PARAM_DIRECTORY, _text(511)),
    "front_subformat": (k.PARAM_FRONT_SUBFORMAT, _number(0, 255)),
    "rear_subformat": (k.PARAM_REAR_SUBFORMAT, _number(0, 255)),
    "brightness": (k.PARAM_BRIGHTNESS, _number(50, 150)),
    "window_alignment": (k.PARAM_WINDOW_ALIGNMENT, _number(0, 255)),
    "window_x_start": (k.PARAM_WINDOW_X_START, _number(0, 1000)),
    "window_y_start": (k.PARAM_WINDOW_Y_START, _number(0, 1000)),
    "window_x_len": (k.PARAM_WINDOW_X_LEN, _number(0, 1000)),
    "window_y_len": (k.PARAM_WINDOW_Y_LEN, _number(0, 1000)),
    "cut_step_x": (k.PARAM_CUT_STEP_X, _number(0, 80)),
    "cut_step_y": (k.PARAM_CUT_STEP_Y, _number(0, 80)),
    "cut_threshold": (k.PARAM_CUT_THRESHOLD, _number(0, 255)),
    "cut_colour_component": (k.PARAM_CUT_COLOUR_COMPONENT, _number(0, 2)),
    "wait_document_done": (k.PARAM_WAIT_DOCUMENT_DONE, _number(0, 3_600_000)),
    "micr_spaces": (k.PARAM_MICR_SPACES, _flag),
    "micr_retry": (k.PARAM_MICR_RETRY, _number(0, 9)),
    "rotation": (k.PARAM_ROTATION, _member(0, 90, 180, 270)),
    "rotation_min_width": (k.PARAM_ROTATION_MIN_WIDTH, _number(0, 1000)),
    "rotation_min_height": (k.PARAM_ROTATION_MIN_HEIGHT, _number(0, 1000)),
}


class _NamePattern:
    """A file name pattern with one integer placeholder (%d %i %u %x %X, flags, width)."""

    _PLACEHOLDER = re.compile(r"%[-+ #0]*[0-9]*([diuxX])")

    def __init__(self, pattern: str):
        if "/" in pattern:
            raise ValueError("a name holds no '/' (use out= for the folder)")
        pieces = re.split(r"(%%|%[-+ #0]*[0-9]*[a-zA-Z]?)", pattern)
        literal, placeholders = [], []
        for piece in pieces:
            if piece == "%%":
                literal.append(re.escape("%"))
            elif piece.startswith("%"):
                match = self._PLACEHOLDER.fullmatch(piece)
                if not match:
                    raise ValueError("the counter placeholder is %d, %i, %u, %x or %X with flags and "
                                     "a width, such as %05d")
                placeholders.append(match.group(1))
                literal.append(r"[ +]*([0-9A-Fa-f]+)" if match.group(1) in "xX" else r"[ +]*([0-9]+)")
            else:
                literal.append(re.escape(piece))
        if len(placeholders) != 1:
            raise ValueError("the name needs exactly one counter placeholder such as %05d")
        self.hex = placeholders[0] in "xX"
        self.stem = re.compile("".join(literal))

    def counter_of(self, stem: str) -> int:
        match = self.stem.fullmatch(stem)
        return int(match.group(1), 16 if self.hex else 10) if match else -1


def _last_counter(folder: str, patterns: List[_NamePattern]) -> int:
    """The highest counter among the folder's files named by `patterns` (0 for none), so
    that a new scan continues after them instead of replacing them."""
    last = 0
    try:
        names = os.listdir(folder)
    except OSError:
        return 0
    for name in names:
        stem = os.path.splitext(name)[0]
        for pattern in patterns:
            last = max(last, pattern.counter_of(stem))
    return last


# --- documents ------------------------------------------------------------------------

@dataclass
class Side:
    """One side's image: the file the library wrote (if any) and the pixels in memory.

    ``pixels`` holds the image's rows as the library hands them over, bottom row first,
    ``stride`` bytes each: 1 byte per pixel for grey, 3 (red, green, blue) for colour.
    ``array()`` and ``image()`` present them upright."""

    name: str
    file: Optional[str]
    width: int
    height: int
    bits_per_pixel: int
    pixels: bytearray = field(repr=False)

    @property
    def stride(self) -> int:
        return len(self.pixels) // self.height if self.height else 0

    def array(self):
        """A numpy array over the pixels, without copying them (needs numpy):
        shape (height, width) for grey, (height, width, 3) for colour."""
        import numpy

        channels = self.bits_per_pixel // 8
        flat = numpy.frombuffer(self.pixels, dtype=numpy.uint8)
        # Bottom row first in memory: the upright view steps backwards through the rows.
        rows = flat.reshape(self.height, self.stride)[::-1, : self.width * channels]
        return rows.reshape(self.height, self.width, 3) if channels == 3 else rows

    def image(self):
        """A Pillow image of the side (needs Pillow). A grey image shares the pixels
        without copying them when numpy is installed too; Pillow keeps colour at 4 bytes
        a pixel, so a colour image is always a converted copy."""
        from PIL import Image

        # The raw decoder's row step -1 reads the bottom-row-first buffer upright.
        if self.bits_per_pixel == 24:
            return Image.frombytes("RGB", (self.width, self.height), bytes(self.pixels), "raw",
                                   "RGB", self.stride, -1)
        try:
            import numpy  # Pillow maps an array's memory, not a bytearray's

            shared = numpy.frombuffer(self.pixels, dtype=numpy.uint8)
        except ImportError:
            shared = bytes(self.pixels)
        return Image.frombuffer("L", (self.width, self.height), shared, "raw", "L",
                                self.stride, -1)

    def read_file(self) -> bytes:
        """The bytes of the file the library wrote for this side."""
        if self.file is None:
            raise FileNotFoundError(f"the {self.name} side has no file")
        with open(self.file, "rb") as handle:
            return handle.read()


@dataclass
class Document:
    """One scanned document, as `kx72 scan --json` reports it."""

    id: int
    codeline: Optional[str] = None
    font: str = "none"
    fields: Optional[Dict[str, Any]] = None
    pocket: int = POCKET_MAIN
    result: int = k.OK
    problems: List[str] = field(default_factory=list)
    front: Optional[Side] = None
    rear: Optional[Side] = None

    @property
    def ok(self) -> bool:
        return not self.problems

    def files(self) -> List[str]:
        return [side.file for side in (self.front, self.rear) if side and side.file]

    def save(self, folder: Union[str, os.PathLike]) -> List[str]:
        """Copies the document's image files into `folder` (created if missing) and
        returns the new paths. An existing file of the same name is not replaced."""
        os.makedirs(folder, exist_ok=True)
        copies = []
        for source in self.files():
            target = os.path.join(os.fspath(folder), os.path.basename(source))
            with open(source, "rb") as src, open(target, "xb") as dst:
                shutil.copyfileobj(src, dst)
            copies.append(target)
        return copies


class ScanInterrupted(KeyboardInterrupt):
    """Ctrl-C ended a scan after the document in progress; ``documents`` holds every
    document the scan delivered."""

    def __init__(self, documents: List[Document]):
        super().__init__(f"scan interrupted after {len(documents)} documents")
        self.documents = documents


# --- the scanner ----------------------------------------------------------------------

def _select_device(device: Optional[str]) -> None:
    """KX72_VIRTUAL_DEVICE for `device`: "builtin", a kx72-virtual folder, "usb" (real
    hardware), or None (leave the environment as it is)."""
    if device is None:
        return
    if device == "usb":
        os.environ.pop("KX72_VIRTUAL_DEVICE", None)
    elif device == "builtin" or os.path.isdir(device):
        os.environ["KX72_VIRTUAL_DEVICE"] = device
    else:
        raise ValueError(f"device {device!r}: builtin, usb, or the folder of a running "
                         "`kx72-virtual --dir FOLDER`")


class Scanner:
    """A session of the scanner library.

    ``with kx72.Scanner(device="builtin", resolution=300) as s:`` opens the session and
    closes it at the end. Settings are keyword arguments and properties named as the
    header's KXLIB_PARAM_* codes (``resolution``, ``front_format``, ``directory``...);
    each value is checked here before it reaches the library. One scanner session per
    process at a time: the library holds one session."""

    def __init__(self, device: Optional[str] = "builtin", ini: Optional[str] = None,
                 **settings: Any):
        for name in settings:
            if name not in _SETTINGS:
                raise TypeError(f"unknown setting {name!r}; settings: {', '.join(_SETTINGS)}")
        self._device = device
        self._ini = ini
        self._pending = dict(settings)
        self._values: Dict[str, Any] = {}
        self._lib: Optional[ctypes.CDLL] = None

    # session
    def open(self) -> "Scanner":
        if self._lib is not None:
            return self
        _select_device(self._device)
        lib = _native.scanner_library()
        check(lib.kxInit(0, _native.optional_path(self._ini)), "kxInit")
        self._lib = lib
        try:
            for name, value in self._pending.items():
                self.set(name, value)
        except BaseException:
            self.close()
            raise
        return self

    def close(self) -> None:
        if self._lib is not None:
            self._lib.kxClose()
            self._lib = None

    def __enter__(self) -> "Scanner":
        return self.open()

    def __exit__(self, *exc_info) -> None:
        self.close()

    @property
    def library(self) -> ctypes.CDLL:
        if self._lib is None:
            raise scanner_error(k.ERR_NOT_INITTED, "Scanner")
        return self._lib

    # settings
    def set(self, name: str, value: Any) -> None:
        """Changes one setting (checked first); it applies from the next document."""
        try:
            code, to_text = _SETTINGS[name]
        except KeyError:
            raise AttributeError(f"unknown setting {name!r}") from None
        try:
            text = to_text(value)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
        result = self.library.kxSetParam(code, text.encode())
        if result != k.OK:
            raise scanner_error(result if result < 0 else k.ERR_ARG2, f"kxSetParam({name})")
        self._values[name] = value

    def get(self, name: str) -> Any:
        """The value this session set for `name` (None when it kept the settings file's)."""
        if name not in _SETTINGS:
            raise AttributeError(f"unknown setting {name!r}")
        return self._values.get(name)

    # device operations
    def status(self) -> Dict[str, Any]:
        """The identity reply's texts and the status record's fields."""
        identity = ctypes.create_string_buffer(64)
        check(self.library.kxGetStatus(k.STATUS_IDENTITY, identity, 64), "kxGetStatus")
        record = ctypes.create_string_buffer(16)
        check(self.library.kxGetStatus(k.STATUS_RECORD, record, 16), "kxGetStatus")
        raw, state = identity.raw, record.raw
        texts = [t.decode("ascii") for t in re.findall(rb"[\x20-\x7e]{3,}", raw)]
        return {
            "identity": texts,
            "front_camera": bool(raw[1] & 0x01),
            "rear_camera": bool(raw[1] & 0x02),
            "state": state[1],
            "document_at_input": bool(state[2] & 0x01),
            "line_width": state[5] | state[6] << 8,
        }

    def reset(self) -> None:
        check(self.library.kxReset(0), "kxReset")

    def eject(self, pocket: int = POCKET_OTHER) -> None:
        check(self.library.kxEject(0, pocket, 0), "kxEject")

    def stop(self) -> None:
        """Asks a running scan (on another thread) to stop before its next document."""
        self.library.kxStop()

    # scanning
    def scan(self, count: Optional[int] = 1, *, font: str = "none",
             front: Optional[str] = None, rear: Optional[str] = None,
             out: Optional[Union[str, os.PathLike]] = None, name: Optional[str] = None,
             dpi: Optional[int] = None, colour: Optional[str] = None,
             quality: Optional[int] = None, threshold: Optional[int] = None,
             timeout: int = 0, stop_on_error: bool = False, images: bool = True,
             overwrite: bool = False) -> Iterator[Document]:
        """Scans documents and yields each as it is done.

        count: number of documents, or None to scan until the input is empty.
        font: "none", "cmc7", "e13b" or "auto" (E13B, then CMC7).
        front, rear: file formats ("jpeg", "tiff", "tiffg4", "bmp", ..., "nofile" keeps
        the pixels in memory only, "none" skips the side); None keeps the settings'.
        out: folder of the files (created; default: the settings' DIRECTORY).
        name: file name pattern with one counter placeholder ("cheque-%05d"; -front and
        -rear are added when both sides are kept). Files continue after those already in
        the folder unless `overwrite`.
        images: also copy each side's pixels into the Document.

        A document whose codeline cannot be read is scanned without it, goes to pocket 0
        and carries the problem (with `stop_on_error`, CodelineNotRead is raised instead).
        With a count, an input that runs empty raises FeederEmpty; every other failure
        that ends the scan raises its Error. Ctrl-C stops after the document in progress:
        that document is still yielded, then ScanInterrupted (a KeyboardInterrupt) is
        raised with every document of the scan."""
        if count is not None and (isinstance(count, bool) or not isinstance(count, int)
                                  or count < 1):
            raise ValueError(f"count: a positive integer or None, not {count!r}")
        if font not in FONTS:
            raise ValueError(f"font: one of {', '.join(FONTS)}, not {font!r}")
        self._prepare(front, rear, out, name, dpi, colour, quality, threshold, overwrite)
        return self._scan(count, list(FONTS[font]), timeout, stop_on_error, images)

    def _prepare(self, front, rear, out, name, dpi, colour, quality, threshold, overwrite):
        """Settles the scan's settings before anything is fed; refuses what cannot work."""
        if dpi is not None:
            self.set("resolution", dpi)
        if colour is not None:
            self.set("colours", colour)
        sides = {"front": front, "rear": rear}
        formats = {}
        for side, value in sides.items():
            if value is not None:
                if value not in FORMATS:
                    raise ValueError(f"{side}: one of {', '.join(FORMATS)}, not {value!r}")
                self.set(f"{side}_format", value)
            formats[side] = FORMATS.get(value) if value is not None else None
        writes = {s: f not in (None, k.FORMAT_NONE, k.FORMAT_NO_FILE) for s, f in formats.items()}
        for side, fmt in formats.items():
            if fmt in (k.FORMAT_JPEG, k.FORMAT_TIFF_JPEG):
                self.set(f"{side}_subformat", quality if quality is not None else _DEFAULT_QUALITY)
            elif fmt == k.FORMAT_TIFF_G4:
                if colour is not None and COLOURS.get(colour, colour) not in _GREY_COLOURS:
                    raise ValueError(f"{side}: tiffg4 is black and white, not colour")
                self.set(f"{side}_subformat",
                         threshold if threshold is not None else _DEFAULT_THRESHOLD)
        folder = os.fspath(out) if out is not None else None
        if folder is not None:
            try:
                os.makedirs(folder, exist_ok=True)
            except OSError as error:
                raise FileWriteError(k.ERR_FILE_WRITE,
                                     f"cannot create the folder {folder}: {error.strerror}",
                                     "scan") from None
            self.set("directory", folder)
        if folder is not None and any(writes.values()) and not os.access(folder, os.W_OK | os.X_OK):
            # Nothing is fed when its files could not be kept.
            raise FileWriteError(k.ERR_FILE_WRITE, f"the folder {folder} cannot be written",
                                 "scan")
        patterns = []
        if name is not None:
            both = writes["front"] and writes["rear"]
            for side in ("front", "rear"):
                pattern = name + (f"-{side}" if both else "")
                self.set(f"{side}_name_format", pattern)
                if writes[side]:
                    patterns.append(_NamePattern(pattern))
        if folder is not None:
            first = 0 if overwrite else _last_counter(folder, patterns or [
                _NamePattern("F%05d"), _NamePattern("R%05d")])
            self.set("counter", first)

    def _scan(self, count, fonts, timeout, stop_on_error, images):
        delivered: List[Document] = []
        stopper = _InterruptToStop()
        with stopper:
            while count is None or len(delivered) < count:
                if stopper.interrupted:
                    break
                doc, code = self._next(fonts, timeout, stop_on_error, images)
                if doc is not None:
                    delivered.append(doc)
                    yield doc
                if code == k.ERR_FEEDER_EMPTY and count is None:
                    return
                if code < 0 and code not in (k.ERR_FILE_WRITE, k.ERR_TIMEOUT):
                    raise scanner_error(code, "kxScan")
                if stop_on_error and doc is not None and doc.problems:
                    raise scanner_error(doc.result if doc.result < 0 else k.ERR_FILE_WRITE,
                                        "kxScan", "; ".join(doc.problems))
        if stopper.interrupted:
            raise ScanInterrupted(delivered)

    def _scan_call(self, font: int, timeout: int) -> Tuple[int, str]:
        codeline = ctypes.create_string_buffer(_CODELINE_SIZE)
        length = ctypes.c_uint(_CODELINE_SIZE)
        result = self.library.kxScan(0, font, timeout, codeline, ctypes.byref(length))
        return result, _native.text(codeline)

    def _next(self, fonts, timeout, stop_on_error, images):
        """One document: (the Document or None, the result code of its scan)."""
        result, codeline, used = k.ERR_DECODE, "", k.FONT_NONE
        for index, font in enumerate(fonts):
            result, codeline = self._scan_call(font, timeout)
            if result != k.ERR_DECODE:
                used = font
                fonts.insert(0, fonts.pop(index))  # the font that read it is tried first next
                break
        problems: List[str] = []
        pocket = POCKET_MAIN
        if result == k.ERR_DECODE:
            # The document still waits at the input: take its images without the codeline
            # and send it to the other pocket.
            pocket = POCKET_OTHER
            problems.append(f"codeline not read ({k.ERR_DECODE} {describe(k.ERR_DECODE)})")
            if stop_on_error:
                self.library.kxEject(0, POCKET_OTHER, 0)
                raise scanner_error(k.ERR_DECODE, "kxScan")
            result, codeline = self._scan_call(k.FONT_NONE, timeout)
            used = k.FONT_NONE
        if result <= 0 and result not in (k.ERR_FILE_WRITE, k.ERR_TIMEOUT):
            if result == k.ERR_DOC_POSITION:
                self.library.kxEject(0, POCKET_OTHER, 0)  # clears the track
            return None, result
        doc = Document(id=result if result > 0 else 0, codeline=codeline or None,
                       font=_FONT_NAMES.get(used, "none"), pocket=pocket, problems=problems)
        if result > 0:
            self._collect(doc, images)
        else:
            doc.result = result
            doc.pocket = POCKET_OTHER
            doc.problems.append(("an image file could not be written"
                                 if result == k.ERR_FILE_WRITE
                                 else "its images were not ready in time")
                                + f" ({result} {describe(result)})")
        if doc.codeline:
            doc.fields = codeline_fields(doc.codeline, used)
        self.library.kxEject(0, doc.pocket, 0)
        return doc, result

    def _collect(self, doc: Document, images: bool) -> None:
        lib = self.library
        for side, name_type, image_type, size_type in (
                ("front", k.BUFFER_FRONT_NAME, k.BUFFER_FRONT_IMAGE, k.BUFFER_FRONT_IMAGE_SIZE),
                ("rear", k.BUFFER_REAR_NAME, k.BUFFER_REAR_IMAGE, k.BUFFER_REAR_IMAGE_SIZE)):
            bits, height, size = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(k.NAME_SIZE)
            name = ctypes.create_string_buffer(k.NAME_SIZE)
            has_name = lib.kxGetBuffer(doc.id, name_type, ctypes.byref(bits), ctypes.byref(height),
                                       ctypes.byref(size), name) == k.OK
            path = os.path.normpath(_native.text(name)) if has_name and name.value else None
            if path is not None and not os.path.isfile(path):
                doc.problems.append(f"the {side} file {path} was not written")
                doc.pocket = POCKET_OTHER
                path = None
            pixels, width, height_value, bpp = bytearray(), 0, 0, 0
            if images:
                size.value = 0
                if lib.kxGetBuffer(doc.id, size_type, ctypes.byref(bits), ctypes.byref(height),
                                   ctypes.byref(size), None) == k.OK and size.value > 0:
                    pixels = bytearray(size.value)
                    buffer = (ctypes.c_char * size.value).from_buffer(pixels)
                    if lib.kxGetBuffer(doc.id, image_type, ctypes.byref(bits),
                                       ctypes.byref(height), ctypes.byref(size), buffer) == k.OK:
                        width, height_value, bpp = size.value, height.value, bits.value
                    else:
                        pixels = bytearray()
            if path is None and not pixels:
                continue
            setattr(doc, side, Side(side, path, width, height_value, bpp, pixels))
        lib.kxFree(doc.id)


class _InterruptToStop:
    """While a scan runs in the main thread, Ctrl-C ends it after the document in
    progress instead of abandoning that document half-filed: Python's own SIGINT
    handler is replaced for the scan's duration by one that only takes note (a host's
    own handler is left alone). A second Ctrl-C raises KeyboardInterrupt at once."""

    def __init__(self):
        self.interrupted = False
        self._previous = None

    def __enter__(self) -> "_InterruptToStop":
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            self._previous = signal.signal(signal.SIGINT, self._on_interrupt)
        return self

    def __exit__(self, *exc_info) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
            self._previous = None

    def _on_interrupt(self, signum, frame) -> None:
        if self.interrupted:
            raise KeyboardInterrupt
        self.interrupted = True


def _setting_property(name: str) -> property:
    return property(lambda self: self.get(name), lambda self, value: self.set(name, value),
                    doc=f"The {name} setting (KXLIB_PARAM_{name.upper()}); None until set.")


for _name in _SETTINGS:
    setattr(Scanner, _name, _setting_property(_name))
del _name
