// kx72-service: the local service that lets a web page on this workstation scan and
// use the printer. See docs/service-api.yaml and the README ("Scanning from a web page").
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "service/api.h"
#include "service/device.h"
#include "service/http_server.h"
#include "service/image_store.h"
#include "service/settings.h"

namespace {

using namespace kx72::service;

// The token goes to stdout and errors to stderr, so a failure never mixes with the output. An
// empty token is the sign of failure.
int Pair(const Settings& settings) {
    std::string error;
    const std::string token = LoadOrCreateToken(settings.token_file, &error);
    if (token.empty()) {
        std::fprintf(stderr, "kx72-service: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "%s\n\nThe bearer token of kx72-service for this user (stored in %s, readable only "
        "by you).\nPaste it into the teller page's \"Token\" field, or give it to your web "
        "application's\npairing form; it is sent as \"Authorization: Bearer <token>\". "
        "Run with --new to replace it.\n",
        token.c_str(), settings.token_file.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every thread made from here on leaves these signals to the main thread.
    sigset_t stop;
    // New threads inherit the mask, so this has to come before anything that may start one.
    // sigwait at the end also needs the signals blocked: otherwise their default action would end
    // the process without running the destructors.
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    CLI::App app{
        "kx72-service: scanning and printing for web pages on this workstation "
        "(loopback only)"};
    std::string config = ConfigFolder() + "/service.ini";
    // -1 means the option was not given; 0 cannot serve, as it asks for any free port.
    int port = -1;
    std::string device;
    bool new_token = false;
    app.add_option("--config", config, "settings file (section [SERVICE])");
    app.add_option("--port", port, "port on 127.0.0.1 and [::1] (default 17272; 0: any free)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--device", device,
                   "builtin, usb or a virtual device folder (default: KX72_VIRTUAL_DEVICE, "
                   "else usb)");
    app.set_version_flag("--version", std::string("kx72-service ") + KX72_VERSION);
    auto* pair = app.add_subcommand("pair", "print this user's bearer token (made if missing)");
    pair->add_flag("--new", new_token, "replace the token (pages paired before must pair again)");
    // Returns from main here on a parse error, and also after --help or --version.
    CLI11_PARSE(app, argc, argv);

    std::vector<std::string> problems;
    Settings settings = LoadSettings(config, &problems);
    for (const std::string& p : problems)
        std::fprintf(stderr, "kx72-service: %s: %s\n", config.c_str(), p.c_str());
    // The option's range check, 0 to 65535, keeps this cast from cutting the value.
    if (port >= 0) settings.port = static_cast<unsigned short>(port);
    if (*pair) {
        // With the old file gone, Pair makes a new token. The result is ignored, so a file that is
        // already missing does no harm.
        if (new_token) ::unlink(settings.token_file.c_str());
        return Pair(settings);
    }
    // The option wins over an inherited environment variable: "usb" clears it and other values
    // replace it. This is done before the devices and the server exist, as changing the
    // environment is not thread-safe.
    if (device == "usb")
        ::unsetenv("KX72_VIRTUAL_DEVICE");
    else if (!device.empty())
        ::setenv("KX72_VIRTUAL_DEVICE", device.c_str(), 1);

    std::string error;
    const std::string token = LoadOrCreateToken(settings.token_file, &error);
    if (token.empty()) {
        std::fprintf(stderr, "kx72-service: %s\n", error.c_str());
        return 1;
    }
    // Declaration order matters from here on: locals are destroyed in reverse, so the server goes
    // first, while the API, devices, store and log mutex it was given still exist.
    ImageStore store(settings.max_documents, settings.max_image_bytes,
                     std::chrono::minutes(settings.keep_minutes));
    Devices devices(settings, store);
    Api api(devices, store);
    std::mutex log_mutex;
    Server server(settings, token, api, devices, [&log_mutex](const std::string& line) {
        std::lock_guard lock(log_mutex);
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "kx72-service: %s\n", error.c_str());
        return 1;
    }
    std::string where;
    for (const std::string& a : server.addresses())
        where += (where.empty() ? "" : " and ") + (a == "::1" ? "[::1]" : a);
    // Prints the server's port and not the setting, which may be 0.
    std::fprintf(stderr,
                 "kx72-service: serving on %s port %u (teller page: http://127.0.0.1:%u/)\n",
                 where.c_str(), server.port(), server.port());
    server.Start();
    int signal_number = 0;
    // The main thread sleeps here until SIGINT or SIGTERM; returning then runs the destructors.
    sigwait(&stop, &signal_number);
    std::fprintf(stderr, "kx72-service: stopping\n");
    return 0;
}
