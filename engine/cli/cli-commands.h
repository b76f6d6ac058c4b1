// The engine's commands. Each returns its final result line or throws.
#pragma once

#include "engine/cli/cli.h"

namespace corvanite::cli {

Json runRuntime(CommandContext& context);
Json runScan(CommandContext& context);
Json runSync(CommandContext& context);
Json runExport(CommandContext& context);
Json runWaveform(CommandContext& context);

}  // namespace corvanite::cli
