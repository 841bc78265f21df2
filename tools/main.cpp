// kx72: command-line front end for scripted and headless use of the kit.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kx72_cli.h"

namespace kx72::cli {
namespace {
// Built on the first call, so a CommandRegistration constructed during static initialisation in
// another source file finds a ready list, whatever order the files' globals are built in.
std::vector<Registrar>& registrars() {
    static std::vector<Registrar> list;
    return list;
}

constexpr const char* kFooter =
    "Settings: every scanner command reads kx72lib.ini beside libkx72lib.so (installed: a "
    "link to " KX72_SETTINGS_FILE
    "; see --ini of each command), never one from the current "
    "folder.\n"
    "Exit codes: 0 done, 1 device or library refused, 2 usage, 3 no device found, 4 feeder "
    "empty, 5 jam, 6 codeline not read, 7 files (image, PDF page, empty side), 130/143 "
    "interrupted by SIGINT/SIGTERM.";

// "kx72 scna": names the word and the commands instead of CLI11's generic text.
bool UnknownCommand(const CLI::App& app, int argc, char** argv) {
    // A bare call or a leading option is left to CLI11's own handling.
    if (argc < 2 || argv[1][0] == '-') return false;
    const std::string word = argv[1];
    std::string names;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == word) return false;
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    std::fprintf(stderr, "kx72: unknown command '%s'; the commands are: %s (kx72 --help)\n",
                 word.c_str(), names.c_str());
    return true;
}
}  // namespace

CommandRegistration::CommandRegistration(Registrar registrar) {
    registrars().push_back(registrar);
}

}  // namespace kx72::cli

int main(int argc, char** argv) {
    using namespace kx72::cli;
    CLI::App app{"kx72: drive KX72 and KX72 Plus scanners and printers"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kx72 ") + KX72_VERSION);
    app.footer(kFooter);
    for (auto registrar : registrars()) registrar(app);
    // Compares against the names the registrars added, so it has to follow them, and has to
    // precede parse, which would answer with the generic text.
    if (UnknownCommand(app, argc, argv)) return kExitUsage;
    try {
        // RuntimeError derives from ParseError, so its handler has to stand first or a command's
        // own exit code would be lost.
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();  // the command printed its message
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version; app.exit prints their text and gives 0,
        // while any other parse error becomes kExitUsage instead of CLI11's own number.
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return kExitOk;
}
