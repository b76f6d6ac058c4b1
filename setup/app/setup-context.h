// The setup program's built-in configuration: its identity, the version of
// the application it carries, its window and the page's security policy.
#pragma once

#include <string>

namespace corvanite::setup {

struct SetupContext {
  std::string productName = "Corvanite Setup";
  std::string version = "0.1.0";  // the setup's own; shown nowhere on the page
  std::string identifier = "com.corvanite.setup";
  std::string packageName = "corvanite-setup";
  std::string carriedVersion = "0.2.9";
  std::string windowLabel = "main";
  std::string windowTitle = "Corvanite";
  int width = 520;
  int height = 340;
  std::string contentSecurityPolicy;
};

SetupContext setupContext();

}  // namespace corvanite::setup
