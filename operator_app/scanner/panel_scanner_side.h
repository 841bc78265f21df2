// The scanner side with a chosen operator and window options (the panel uses
// MakeScannerSide; tests script the operator and shorten the closing pause).
#pragma once

#include "scanner_form.h"
#include "scanner_operator.h"
#include "scanner_side.h"

namespace kx72panel {

// `person` must outlive the returned object.
std::unique_ptr<ScannerSide> MakeScannerSideWith(const QString& settingsFile, ScannerOperator& person,
                                                 const CScannerForm::Options& options);

}  // namespace kx72panel
