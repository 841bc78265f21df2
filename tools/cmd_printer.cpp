// kx72 printer: drive the device's printer side through kx72wrap (id, cheque,
// stripe-read, stripe-write, print, setup, eject, list).
#include <cstdio>
#include <string>

#include "kx72_cli.h"
#include "kx72wrap.h"
#include "printer_exchange.h"

namespace kx72cli {
namespace {

using kx72::printer::PrinterExchange;

struct PrinterOptions {
    int read_limit_ms = kx72::printer::kDefaultReadLimitMs;
    std::string stripe_data;
    std::string file;
};

kx72::printer::WrapperApi linked_wrapper() {
    return {Kx72wrap_connect, Kx72wrap_disconnect, Kx72wrap_read, Kx72wrap_write,
            Kx72wrap_geterrno};
}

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

void finish(bool ok) {
    if (!ok) throw CLI::RuntimeError(1);
}

void print_result(bool ok, const std::string& text) {
    if (ok) std::printf("%s\n", text.c_str());
    finish(ok);
}

void list_printers() {
    char* paths[16] = {};
    int32_t count = 16;
    const int32_t status = Kx72wrap_list(&count, paths);
    if (status != 0) {
        char text[256];
        Kx72wrap_geterrno(text, sizeof text);
        std::fprintf(stderr, "kx72 printer: list failed: %d %s\n", status, text);
        throw CLI::RuntimeError(1);
    }
    for (int32_t i = 0; i < count; ++i) std::printf("%d %s\n", i, paths[i]);
}

void register_printer(CLI::App& app) {
    auto options = std::make_shared<PrinterOptions>();
    auto* printer = app.add_subcommand(
        "printer", "Drive the printer side (passbook printer, stripe unit, cheques)");
    printer->require_subcommand(1);
    printer->add_option("--read-limit", options->read_limit_ms,
                        "How long one exchange may wait for its reply (ms)");

    printer->add_subcommand("list", "List the printers kx72wrap found")->callback(list_printers);
    printer->add_subcommand("id", "Read the printer's USB id")->callback([options] {
        std::string id;
        const bool ok = make_exchange(*options).ReadUsbId(id);
        print_result(ok, id);
    });
    printer->add_subcommand("cheque", "Read a cheque's codeline")->callback([options] {
        std::string codeline;
        const bool ok = make_exchange(*options).ReadCheque(codeline);
        print_result(ok, codeline);
    });
    printer->add_subcommand("stripe-read", "Read the passbook's magnetic stripe")
        ->callback([options] {
            std::string data;
            const bool ok = make_exchange(*options).ReadMagneticStripe(data);
            print_result(ok, data);
        });
    auto* write =
        printer->add_subcommand("stripe-write", "Write DATA to the passbook's magnetic stripe");
    write->add_option("DATA", options->stripe_data, "The stripe data")->required();
    write->callback(
        [options] { finish(make_exchange(*options).WriteMagneticStripe(options->stripe_data)); });
    auto* print =
        printer->add_subcommand("print", "Print FILE (its bytes as they are, then a form feed)");
    print->add_option("FILE", options->file, "The file to print")
        ->required()
        ->check(CLI::ExistingFile);
    print->callback(
        [options] { finish(make_exchange(*options).PrintDocumentFile(options->file)); });
    printer->add_subcommand("setup", "Send the default printer configuration")->callback([options] {
        finish(make_exchange(*options).SendConfiguration(kx72::printer::PrinterChoices{}));
    });
    printer->add_subcommand("eject", "Eject the document")->callback([options] {
        finish(make_exchange(*options).EjectDocument());
    });
}

const CommandRegistration registration(register_printer);

}  // namespace
}  // namespace kx72cli
