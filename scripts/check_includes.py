#!/usr/bin/env python3
"""The include rule of the tree: fails (exit 1) when a product folder includes one it may
not, naming every offending line.

  scripts/check_includes.py [ROOT]

Includes are named from the project root ("scanner_lib/frame/params.h"), so the folder a
file reaches is the first part of the quoted name. The rule:
  - each area includes only itself and the areas listed for it in ALLOWED;
  - inside scanner_lib/ the modules stand on floors (frame, then link, imaging and files,
    then engine, then api) and include only themselves and the floors below;
  - only scanner_lib/api/ of the scanner library includes the public headers (include/):
    the modules below use their own names, tied to the public ones in api/;
  - virtual_device/ is reached only from the backend files in VIRTUAL_DEVICE_DOORS.
"""
import os
import re
import sys

ALLOWED = {
    "common": set(),
    "virtual_device": {"common"},
    "scanner_lib": {"common", "include", "virtual_device"},
    "printer_wrap": {"common", "include", "virtual_device"},
    "printer_protocol": {"common", "include"},
    "document_checks": {"common", "include"},
    "button_control": {"include"},
    # document_checks/kx72checks.h: a public header until it moves to include/kx72/.
    "sane_backend": {"common", "include", "document_checks"},
    "tools": {"common", "include", "printer_protocol", "document_checks"},
    # The service shares the command line's result names and option parsing (tools/kx72_*.h).
    "service": {"common", "include", "printer_protocol", "document_checks", "tools"},
    "operator_app": {"common", "include", "printer_protocol"},
    "examples": {"include"},
    "include": set(),
}
SCANNER_FLOORS = {"frame": 0, "link": 1, "imaging": 1, "files": 1, "engine": 2, "api": 3}
VIRTUAL_DEVICE_DOORS = {
    "scanner_lib/link/backend_stream.cpp",
    "printer_wrap/device_node.cpp",
    "printer_wrap/usb_ifc.cpp",
}
SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def area_and_module(path):
    parts = path.split("/")
    return parts[0], (parts[1] if len(parts) > 2 else "")


def refusal(source, target):
    """Why `source` (a file) may not include `target` (a quoted name), or None."""
    area, module = area_and_module(source)
    target_area, target_module = area_and_module(target)
    if "/" not in target:
        return None  # a file beside the includer
    if target_area == "virtual_device" and area != "virtual_device":
        if source not in VIRTUAL_DEVICE_DOORS:
            return "virtual_device/ is reached only from the backend files"
        return None
    if target_area != area and target_area not in ALLOWED.get(area, set()):
        return f"{area}/ may not include {target_area}/"
    if area == "scanner_lib" and module in SCANNER_FLOORS:
        if target_area == "include" and module != "api":
            return "below api/, the scanner library uses its internal names, not the public header"
        if target_area == "scanner_lib" and target_module != module:
            floor = SCANNER_FLOORS[module]
            if SCANNER_FLOORS.get(target_module, 99) >= floor:
                return f"scanner_lib/{module}/ may include only the floors below it"
    return None


def check(root):
    faults = []
    for area in sorted(ALLOWED):
        top = os.path.join(root, area)
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                full = os.path.join(folder, name)
                source = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        why = refusal(source, match.group(1))
                        if why:
                            faults.append(f"{source}:{number}: includes \"{match.group(1)}\": {why}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the include rule")
        return 1
    print("include rule: no folder includes one it may not")
    return 0


if __name__ == "__main__":
    sys.exit(main())
