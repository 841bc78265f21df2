// Fixture: the command line reaching into the application's folder.
#include "include/kx72/kx72wrap.h"
#include "operator_app/printer/setup_dialog.h"
#include "printer_protocol/printer_exchange.h"
