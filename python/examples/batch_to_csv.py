#!/usr/bin/env python3
"""Scans a batch of cheques into image files and a CSV of their codelines and fields.

    batch_to_csv.py [--device builtin] [--count N] OUT_FOLDER

One row per document: id, codeline, font, transit, on_us, amount (E13B) or the zones
(CMC7), pocket, the image files and any problem. Ctrl-C ends the batch after the
document in progress; the CSV then holds every document scanned.
"""

import argparse
import csv
import os
import sys

import kx72


COLUMNS = ["id", "codeline", "font", "transit", "on_us", "amount", "cmc7_zones", "pocket",
           "front", "rear", "problems"]


def row(doc: kx72.Document) -> dict:
    fields = doc.fields or {}
    zones = " ".join(zone["text"] for zone in fields.get("zones", []))
    return {"id": doc.id, "codeline": doc.codeline or "", "font": doc.font,
            "transit": fields.get("transit") or "", "on_us": fields.get("on_us") or "",
            "amount": fields.get("amount") or "", "cmc7_zones": zones, "pocket": doc.pocket,
            "front": doc.front.file if doc.front else "", "rear": doc.rear.file if doc.rear else "",
            "problems": "; ".join(doc.problems)}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="folder of the images and of codelines.csv")
    parser.add_argument("--device", default="builtin", help="builtin, usb or a kx72-virtual folder")
    parser.add_argument("--count", type=int, default=None, help="documents (default: until empty)")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    table = os.path.join(options.out, "codelines.csv")
    scanned = 0
    with open(table, "w", newline="", encoding="utf-8") as handle, \
            kx72.Scanner(device=options.device) as scanner:
        writer = csv.DictWriter(handle, fieldnames=COLUMNS)
        writer.writeheader()
        try:
            for doc in scanner.scan(options.count, font="auto", front="jpeg", rear="jpeg",
                                    out=options.out):
                writer.writerow(row(doc))
                handle.flush()
                scanned += 1
        except kx72.ScanInterrupted:
            print("interrupted", file=sys.stderr)
        except kx72.FeederEmpty:
            print("the input ran empty", file=sys.stderr)
    print(f"{scanned} documents in {table}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
