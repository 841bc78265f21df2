// Fixture: a ground-floor header that reaches up into the exports and the public header.
#pragma once
#include "include/kx72/kx72lib.h"
#include "scanner_lib/api/export_guard.h"
#include "scanner_lib/frame/trace.h"
