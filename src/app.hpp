#pragma once

namespace kelvarin {

// The program: starts the application and returns the process exit status when it ends.
int run(int argc, char** argv);

}  // namespace kelvarin
