// Side images and the raw camera data they come from: the shared vocabulary of
// the imaging module (conversion, tone tables, edges and crop, rotation).
//
// Raw camera data, as ManageImg expects it for one document side
// (w = raw line width in pixels, see PlanConversion in convert.h):
//   * Grey (image types 0, 1, 2): consecutive lines of w bytes, first scanned
//     line first; n = data length / w lines. The first scanned line is the TOP
//     of the document.
//   * Colour (image type 4): consecutive records of 4 segments of w bytes each,
//     in the order red, green (first), blue, green (second); one record gives
//     two picture lines: line 2j = (R[j], G1[j], B[j]),
//     line 2j+1 = (R[j+1], G2[j], B[j]); the last record's line 2j+1 repeats
//     line 2j. The first record is the top of the document.
//   * Orientation choice 1: raw pixel x of a line is picture column x (left to
//     right as the document is seen). Orientation choice 0: every raw line is
//     mirrored, raw pixel x is picture column w - 1 - x.
//   * Resolution: a scan at G x H dots per inch gives grey lines at H lines
//     per inch and colour picture lines at H / 2 per inch (records at H / 4),
//     G pixels per inch along the line. The table of convert.h lists the scan
//     resolutions each requested DPI expects (ScanResolutionFor in
//     image_vocabulary.h).
//
// Side image: `lines` rows of `width` pixels with no gap between rows, stored
// bottom-up (buffer row 0 is the bottom line of the picture, the last row its
// top line); pixel 0 of a row is the left end; 0 is black. One byte per pixel
// for the grey types, three bytes red, green, blue for colour.
#pragma once

// Image types, pixel sizes and resolutions: the library's one vocabulary.
#include "scanner_lib/frame/image_vocabulary.h"
