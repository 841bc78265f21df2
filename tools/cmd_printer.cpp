// kx72 printer: drive the device's printer side through kx72wrap (id, cheque,
// stripe-read, stripe-write, print, setup, eject, list).
#include <cstdio>
#include <map>
#include <string>

#include "include/kx72/kx72wrap.h"
#include "printer_protocol/printer_exchange.h"
#include "tools/json_line.h"
#include "tools/kx72_cli.h"

namespace kx72::cli {
namespace {

using kx72::printer::PrinterExchange;

// The stripe standards and the longest data each takes (digits only).
const std::map<std::string, std::size_t> kStripeStandards = {
    {"ibm", 36}, {"iso", 45}, {"ansi", 45}, {"burr", 36}};

// Filled by the parser and shared by the printer subcommands. The defaults count when an option is
// absent: "ibm" has to stay a key of kStripeStandards, because stripe-write looks it up with at().
struct PrinterOptions {
    DeviceOptions device;
    bool json = false;
    std::string standard = "ibm";
    int read_limit_ms = kx72::printer::kDefaultReadLimitMs;
    std::string stripe_data;
    std::string file;
};

// Gives the exchange plain function pointers to the linked kx72wrap, so the exchange does not have
// to name the library itself.
kx72::printer::WrapperApi linked_wrapper() {
    return {Kx72wrap_connect, Kx72wrap_disconnect, Kx72wrap_read, Kx72wrap_write,
            Kx72wrap_geterrno};
}

// Builds a new exchange for one operation, with the read limit from the command line. Both hooks
// write to stderr, so stdout carries nothing but results and can be piped.
PrinterExchange make_exchange(const PrinterOptions& options) {
    auto hooks = kx72::printer::plain_hooks();
    hooks.report_error = [](const std::string& step, int32_t number, const std::string& text) {
        std::fprintf(stderr, "kx72 printer: %s failed: %d %s\n", step.c_str(), number,
                     text.c_str());
    };
    hooks.show_message = [](const std::string& text, const std::string& title) {
        std::fprintf(stderr, "kx72 printer: %s: %s\n", title.c_str(), text.c_str());
    };
    return PrinterExchange(linked_wrapper(), std::move(hooks), options.read_limit_ms);
}

// Turns a failed operation into the exit code without a message of its own; error texts from the
// exchange come through the hooks set in make_exchange.
void finish(bool ok) {
    if (!ok) throw CLI::RuntimeError(kExitFailed);
}

// --device, then a printer must be there: "not found" names what was tried.
void prepare(const PrinterOptions& options) {
    PreparePrinter(options.device);
    char* paths[16] = {};
    // Capacity on the way in, number of printers on the way out.
    int32_t count = 16;
    // An empty list is treated like a failed call: the command stops here with kExitNoDevice,
    // before an exchange is made.
    if (Kx72wrap_list(&count, paths) != 0 || count == 0)
        Fail("printer",
             "no printer found on " + DeviceTried(options.device) + "; " + NotFoundHint(),
             kExitNoDevice);
}

// Writes the text on success alone, so a failed read leaves stdout empty and ends with
// kExitFailed.
void print_result(bool ok, const std::string& text) {
    if (ok) std::printf("%s\n", text.c_str());
    finish(ok);
}

// Prints an index and a path per printer. It does not use prepare, so a failing status can be
// shown with the wrapper's own number and text.
void list_printers() {
    char* paths[16] = {};
    int32_t count = 16;
    const int32_t status = Kx72wrap_list(&count, paths);
    if (status != 0) {
        char text[256];
        Kx72wrap_geterrno(text, sizeof text);
        // The device options passed here are empty, which makes DeviceTried describe the
        // environment variable. PreparePrinter has already set or cleared it according to
        // --device.
        Fail("printer",
             "no printer found (" + std::to_string(status) + " " + text + ") on " +
                 DeviceTried(PrinterOptions{}.device) + "; " + NotFoundHint(),
             kExitNoDevice);
    }
    for (int32_t i = 0; i < count; ++i) std::printf("%d %s\n", i, paths[i]);
}

// Hangs the operations below `printer` as nested subcommands that share one PrinterOptions. Their
// callbacks follow one path: prepare checks that a printer is there, make_exchange runs the
// operation, and finish or print_result sets the outcome. `list` is the exception.
void register_printer(CLI::App& app) {
    auto options = std::make_shared<PrinterOptions>();
    auto* printer = app.add_subcommand(
        "printer", "Drive the printer side (passbook printer, stripe unit, cheques)");
    // Exactly one operation must be named, so a bare `kx72 printer` is a usage error.
    printer->require_subcommand(1);
    // Lets the shared options stand after the operation too, as in `kx72 printer id --device
    // builtin`. CLI11 subcommands inherit this setting when they are created, so it has to come
    // before they are added.
    printer->fallthrough();
    AddDeviceOptions(printer, &options->device, false);
    printer->add_option("--read-limit", options->read_limit_ms,
                        "How long one exchange may wait for its reply (ms)");

    printer->add_subcommand("list", "List the printers kx72wrap found")->callback([options] {
        PreparePrinter(options->device);
        list_printers();
    });
    auto* id_command = printer->add_subcommand("id", "Read the printer's USB id");
    id_command->add_flag("--json", options->json, "one JSON object");
    id_command->callback([options] {
        prepare(*options);
        std::string id;
        const bool ok = make_exchange(*options).ReadUsbId(id);
        // A failed read with --json takes the path below: no JSON is printed and the exit code
        // shows the failure.
        if (ok && options->json) {
            std::printf("%s\n", JsonObject().Text("id", id).str().c_str());
            return;
        }
        print_result(ok, id);
    });
    printer->add_subcommand("cheque", "Read a cheque's codeline")->callback([options] {
        std::string codeline;
        prepare(*options);
        const bool ok = make_exchange(*options).ReadCheque(codeline);
        print_result(ok, codeline);
    });
    printer->add_subcommand("stripe-read", "Read the passbook's magnetic stripe")
        ->callback([options] {
            std::string data;
            prepare(*options);
            const bool ok = make_exchange(*options).ReadMagneticStripe(data);
            print_result(ok, data);
        });
    auto* write =
        printer->add_subcommand("stripe-write", "Write DATA to the passbook's magnetic stripe");
    write->add_option("DATA", options->stripe_data, "The stripe data: digits")->required();
    // IsMember checks against the map's keys, so the lookup with at() in the callback finds its
    // entry.
    write
        ->add_option("--standard", options->standard,
                     "the stripe standard the printer is set up for: ibm (IBM 3604, 36 "
                     "digits, the default), iso (DIN ISO, 45), ansi (45), burr (36)")
        ->check(CLI::IsMember(kStripeStandards));
    write->callback([options] {
        const std::string& data = options->stripe_data;
        // The standard serves as a length limit here and is not passed to the exchange. 40 digits
        // are refused for ibm, which holds 36, but accepted for iso, which holds 45.
        const std::size_t longest = kStripeStandards.at(options->standard);
        // Both data checks come before prepare, so bad input gives the usage exit code even when
        // no printer is connected.
        if (data.find_first_not_of("0123456789") != std::string::npos)
            Fail("printer", "stripe-write: the stripe data is digits only", kExitUsage);
        if (data.size() > longest)
            Fail("printer",
                 "stripe-write: " + std::to_string(data.size()) + " digits, but the " +
                     options->standard + " standard holds " + std::to_string(longest),
                 kExitUsage);
        prepare(*options);
        finish(make_exchange(*options).WriteMagneticStripe(data));
    });
    auto* print =
        printer->add_subcommand("print", "Print FILE (its bytes as they are, then a form feed)");
    // ExistingFile is checked while parsing, before a printer is looked for.
    print->add_option("FILE", options->file, "The file to print")
        ->required()
        ->check(CLI::ExistingFile);
    print->callback([options] {
        prepare(*options);
        finish(make_exchange(*options).PrintDocumentFile(options->file));
    });
    printer->add_subcommand("setup", "Send the default printer configuration")->callback([options] {
        prepare(*options);
        // A value-initialized PrinterChoices is the default configuration; no command-line option
        // changes it.
        finish(make_exchange(*options).SendConfiguration(kx72::printer::PrinterChoices{}));
    });
    printer->add_subcommand("eject", "Eject the document")->callback([options] {
        prepare(*options);
        finish(make_exchange(*options).EjectDocument());
    });
}

// Hands register_printer over during static initialization.
const CommandRegistration registration(register_printer);

}  // namespace
}  // namespace kx72::cli
