// Commands not yet available in this build answer a proper final error line.
#include "engine/base/failure.h"
#include "engine/cli-commands.h"

namespace corvanite::cli {
namespace {

[[noreturn, maybe_unused]] void unavailable(const CommandContext& context) {
  throw CodedError("COMMAND_UNAVAILABLE", "the " + context.command + " command is not available in this build");
}

}  // namespace

Json runExport(CommandContext& context) { unavailable(context); }

}  // namespace corvanite::cli
