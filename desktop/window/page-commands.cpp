#include "desktop/window/page-commands.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/config/fs-scope.h"
#include "engine/base/atomic-file.h"
#include "engine/base/clean-text.h"

namespace corvanite::desktop {
namespace {

namespace fs = std::filesystem;

shell::Reply refuse(std::string text) { return {false, Json(std::move(text))}; }

bool pathArg(const Json& args, const std::string& name, std::string& out,
             const shell::ReplyFn& reply) {
  if (args.is_object() && args.contains("path") && args["path"].is_string()) {
    out = args["path"].get<std::string>();
    return true;
  }
  reply(refuse("invalid args `path` for command `" + name + "`: expected a string"));
  return false;
}

}  // namespace

PageCommands::PageCommands(const GeneratedContext& context, shell::ShellCommands& shell,
                           WindowActions window)
    : context_(context), shell_(shell), window_(std::move(window)) {}

void PageCommands::invoke(const std::string& name, const Json& args, const shell::ReplyFn& reply) {
  if (name.rfind("plugin:", 0) == 0) {
    if (context_.capability.count(name) == 0) {
      reply(refuse(name + " not allowed by the capability"));
      return;
    }
    if (!framework(name, args, reply)) reply(refuse(name + " is not available on this platform"));
    return;
  }
  if (!shell_.dispatch(name, args, reply)) reply(refuse("command " + name + " not found"));
}

bool PageCommands::framework(const std::string& name, const Json& args,
                             const shell::ReplyFn& reply) {
  if (name == "plugin:app|version") return reply({true, context_.version}), true;
  if (name == "plugin:app|name") return reply({true, context_.productName}), true;
  if (name == "plugin:app|identifier") return reply({true, context_.identifier}), true;

  if (name == "plugin:fs|exists" || name == "plugin:fs|read_text_file" || name == "plugin:fs|mkdir") {
    std::string path;
    if (!pathArg(args, name, path, reply)) return true;
    if (!scopeAllows(context_.fsScope, scopeFolders(), path)) {
      reply(refuse("forbidden path: " + path));
      return true;
    }
    std::error_code ec;
    if (name == "plugin:fs|exists") {
      reply({true, fs::exists(fs::symlink_status(path, ec))});
    } else if (name == "plugin:fs|mkdir") {
      fs::create_directories(path, ec);
      reply(ec ? refuse(ec.message()) : shell::Reply{true, nullptr});
    } else {
      Expected<std::string> text = readFileText(path);
      if (!text) {
        reply(refuse(text.failure().detail));
      } else {
        reply({true, toValidUtf8(*text)});
      }
    }
    return true;
  }

  if (name == "plugin:window|set_title" && window_.setTitle) {
    if (!args.is_object() || !args.contains("value") || !args["value"].is_string()) {
      reply(refuse("invalid args `value` for command `" + name + "`: expected a string"));
      return true;
    }
    window_.setTitle(args["value"].get<std::string>());
    reply({true, nullptr});
    return true;
  }
  if ((name == "plugin:window|toggle_maximize" || name == "plugin:window|internal_toggle_maximize") &&
      window_.toggleMaximize) {
    window_.toggleMaximize();
    reply({true, nullptr});
    return true;
  }
  if (name == "plugin:window|start_dragging" && window_.startDragging) {
    window_.startDragging();
    reply({true, nullptr});
    return true;
  }
  if (name == "plugin:process|exit" && window_.exit) {
    reply({true, nullptr});
    window_.exit();
    return true;
  }
  return false;
}

}  // namespace corvanite::desktop
