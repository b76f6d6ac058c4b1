#include "setup/app/setup-context.h"

#include "setup-policy.h"

namespace corvanite::setup {

SetupContext setupContext() {
  SetupContext context;
  // The page's logic is one inline script; it reaches the host only through
  // the script-message channel, so no network origin is allowed. The build
  // gives the same text to the page's own meta element.
  context.contentSecurityPolicy = kSetupPagePolicy;
  return context;
}

}  // namespace corvanite::setup
