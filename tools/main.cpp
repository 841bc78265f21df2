// kx72: command-line front end for scripted and headless use of the kit.
#include <vector>

#include "kx72_cli.h"

namespace kx72cli {
namespace {
std::vector<Registrar>& registrars() {
    static std::vector<Registrar> list;
    return list;
}
}  // namespace

CommandRegistration::CommandRegistration(Registrar registrar) { registrars().push_back(registrar); }

}  // namespace kx72cli

int main(int argc, char** argv) {
    CLI::App app{"kx72: drive KX72 and KX72 Plus scanners and printers"};
    app.require_subcommand(1);
    for (auto registrar : kx72cli::registrars()) registrar(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return 0;
}
