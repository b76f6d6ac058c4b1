/*
 * Hands the process arguments to the engine and returns its exit status.
 */
#include "engine/cli.h"

int main(int argc, char** argv) { return corvanite::cli::runEngine(argc, argv); }
