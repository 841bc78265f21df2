// Building a PDF 1.4 document with one page per JPEG or TIFF image file. The
// images are embedded as they are stored: a JPEG file whole (DCTDecode), a TIFF
// file's single strip raw (uncompressed, CCITT Group 4 or JPEG). Nothing is
// decoded or re-encoded. Each page is as large as its image at its resolution.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanner_lib/files/output_file.h"

namespace kx72 {

enum class PageKind { Unknown, Jpeg, Tiff };

// Page kind from the text after the last "." (the whole name when there is
// none), without regard to case: JPG/JPEG, TIF/TIFF.
PageKind KindOfFile(std::string_view name);

// What one page needs, read from its file before anything is written.
struct PdfPage {
    PageKind kind = PageKind::Unknown;
    std::string path;
    uint64_t dataLength = 0;  // JPEG: the file size; TIFF: the strip's byte count
    long width = 0, height = 0, bitsPerComponent = 0;
    int components = 1;
    int resolution = 72;   // dots per inch
    int compression = 1;   // TIFF only: 1 none, 4 CCITT Group 4, 7 JPEG
    int photometric = -1;  // TIFF only
    // TIFF JPEG only: the file's shared tables (a JPEG stream of tables alone), which
    // the strip needs to be a complete JPEG stream; empty when the strip is complete.
    std::vector<uint8_t> jpegTables;
};

// Reads a JPEG page: 1, or -3 (missing or empty file), -4 / -5 / -9 (header,
// see ReadJpegHeader), -4 also when the file is shorter than the image's coded
// data can be (MinimumJpegDataBytes) or libjpeg refuses its headers.
int ReadJpegPage(const std::string& path, PdfPage* page);

// Reads a TIFF page with libtiff: 1, or -3 (libtiff can't open it, empty strip or
// image), -8 (more than one strip), -9 (compression other than 1, 4, 7),
// -4 (the strip lies outside the file, or is too short for the image the tags
// describe, or the tags contradict each other: Group 4 with more than one bit or
// sample, a zero sample size or count), -9 also for a sample size the page's image
// has no form for (uncompressed: other than 1, 2, 4, 8, 16 bits; JPEG: other than 8).
int ReadTiffPage(const std::string& path, PdfPage* page);

// A PDF document written page by page, each page's file opened and read once: its
// headers are checked in the bytes read, which then go into the document. The
// document is staged beside its path and put in place only by Finish (see
// StagedFile): a refused page or a failed write leaves nothing behind, an existing
// file at the path as it was, and the path may name one of the pages.
class PdfDocument {
  public:
    // Starts a document of `pageCount` pages at `outputPath`. False when the file
    // can't be created.
    bool Begin(const char* outputPath, size_t pageCount);
    // Reads the file at `path` as the next page. Returns its colour-space index (0
    // or more), or the code ReadJpegPage / ReadTiffPage gives the file (-5 for a
    // kind that is neither), -4 also when the file can't be read whole; a refused
    // page discards the document. A failed write shows in ok().
    int AddPage(const std::string& path, PageKind kind);
    // Completes the document and puts it in place: true when every page was added
    // and every byte written. Otherwise the document is discarded.
    bool Finish();
    // Removes what was written; the path stays as it was.
    void Discard();
    // False once the document can't be written (or was discarded).
    bool ok() const { return out_.ok(); }

  private:
    OutputFile out_;
    size_t pageCount_ = 0, added_ = 0;
    std::vector<uint64_t> offsets_;  // of each object, by number
    std::vector<uint8_t> data_;      // the page being added (kept for the next one)
};

}  // namespace kx72
