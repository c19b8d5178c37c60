#pragma once

namespace nudo::shell {

// Configures, builds and runs the app; answers the process's exit status.
int run(int argc, char** argv);

}  // namespace nudo::shell
