/*
 * Hands the arguments to run_program and returns its result.
 */
#include "shell/app.h"

int main(int argc, char** argv) { return brindlo::run_program(argc, argv); }
