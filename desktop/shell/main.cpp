/*
 * Process entry point; all work, including leaving the process, happens inside run.
 */
#include "startup.h"

int main(int argc, char** argv) { return nudo::shell::run(argc, argv); }
