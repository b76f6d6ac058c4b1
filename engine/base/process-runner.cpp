#include "engine/base/process-runner.h"
