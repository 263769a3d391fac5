#pragma once

namespace brindlo {

// The whole start-up and the GUI loop. Returns the exit status on a failed
// start; after the main window closes the process ends inside.
int run_program(int argc, char** argv);

}  // namespace brindlo
