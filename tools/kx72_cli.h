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

// A command that fails throws CLI::RuntimeError(exit_code) after printing its message
// to stderr; main() turns it into the process exit code.
