/*
 * Hands the first argument, or an empty string, to runWorker.
 */
#include "engine/worker-pipeline.h"

int main(int argc, char** argv) {
  return corvanite::worker::runWorker(argc > 1 ? argv[1] : "");
}
