// The multi-page document: a list of image file names gathered by the host and
// turned into one PDF on request. One list per process, guarded by a lock, so
// the three operations may be called from any thread.
#pragma once

#include <cstddef>

namespace kx72 {

inline constexpr int kMaxPages = 1000;
inline constexpr size_t kMaxPageNameLength = 511;  // longer names are cut

// Empties the list. Returns 1.
int MultiPageOpen();

// Adds a file name (cut to 511 characters). Returns 1; -23 when 1,000 names are
// listed already (the name is not added); -100 for a null name.
int MultiPageAppend(const char* fileName);

// Writes the PDF of the listed files, one page per file in list order, JPEG and
// TIFF pages in any mix, to `outputPath`. The list stays as it is.
// Returns 1 when the document was written; -23 for an empty list (nothing
// written); -100 for a null path; otherwise the code of the last failing name:
// -5 for a name whose extension is of no known kind, -108 for a page that can't
// be used or a document that can't be written (no PDF is then left behind, and a
// file already at `outputPath` stays as it was). `outputPath` may be one of the
// listed files: it is replaced only once the document is complete.
int MultiPageClose(const char* outputPath);

}  // namespace kx72
