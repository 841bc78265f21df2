// The kx72 command line: each command file registers its sub-commands here.
#pragma once

#include <CLI/CLI.hpp>

namespace kx72cli {

using Registrar = void (*)(CLI::App& app);

// Create one static instance per command file; main() calls every registrar.
struct CommandRegistration {
    explicit CommandRegistration(Registrar registrar);
};

}  // namespace kx72cli
