// The scanner side with a chosen operator and window options (the panel uses
// MakeScannerSide; tests script the operator and shorten the closing pause).
#pragma once

#include "operator_app/app/scanner_side.h"
#include "operator_app/scanner/scanner_form.h"
#include "operator_app/scanner/scanner_operator.h"

namespace kx72::panel {

// `person` must outlive the returned object.
std::unique_ptr<ScannerSide> MakeScannerSideWith(const QString& settingsFile,
                                                 ScannerOperator& person,
                                                 const CScannerForm::Options& options);

}  // namespace kx72::panel
