// kx72 info: starts a scanner session and reports each library call with its result.
#include <cstdio>
#include <memory>
#include <string>

#include "kx72_cli.h"
#include "kx72lib.h"

namespace kx72cli {
namespace {

// Prints `<call> returns <result> "<description>"` and passes the result on.
int Report(const char* call, int result) {
    if (result == KXLIB_OK) {
        std::printf("%s returns %d \"KXLIB_OK\"\n", call, result);
        return result;
    }
    char description[80] = "";
    kxGetErrorDescription(result, description);
    std::printf("%s returns %d \"%s\"\n", call, result, description);
    return result;
}

std::string Printable(const char* buffer, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && buffer[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    return text;
}

void RunInfo(const std::string& ini) {
    const char* config = ini.empty() ? nullptr : ini.c_str();
    const int init = Report("kxInit", kxInit(0, config));
    if (init == KXLIB_OK) {
        char identity[256] = "";
        if (Report("kxGetStatus(1)", kxGetStatus(1, identity, sizeof identity)) > 0) {
            std::printf("  identity: %s\n", Printable(identity, sizeof identity).c_str());
        }
        char status[16] = {};
        if (Report("kxGetStatus(2)", kxGetStatus(2, status, sizeof status)) > 0) {
            std::printf("  status:");
            for (unsigned char byte : status) std::printf(" %02x", byte);
            std::printf("\n");
        }
        Report("kxClose", kxClose());
    }
    std::fflush(stdout);
    if (init != KXLIB_OK) throw CLI::RuntimeError(1);
}

void Register(CLI::App& app) {
    auto* info = app.add_subcommand("info", "Start a scanner session and report each call");
    auto ini = std::make_shared<std::string>();
    info->add_option("--ini", *ini, "configuration file (default: kx72lib.ini beside the library)");
    info->callback([ini] { RunInfo(*ini); });
}

const CommandRegistration registration(Register);

}  // namespace
}  // namespace kx72cli
