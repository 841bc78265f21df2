// The panel's application-wide values, held in memory for the run of the application
// (nothing of the printer side is stored in a file). Window thread only.
#pragma once

#include <string>

#include "printer_protocol/printer_options.h"

namespace kx72::panel {

struct PanelValues {
    std::string msrw_data;                   // what Write Passbook sends; set by Save and Exit
    std::string passbook_line;               // kept from the same moment; no command sends it
    kx72::printer::PrinterSettings printer;  // printer_options and the two retry texts
    std::string settings_file = "./Kx72demo.ini";
};

}  // namespace kx72::panel
