/*
 * Routes a command by its name: one starting with "plugin:" must be in the capability and goes to
 * `framework`, any other goes to the shell's dispatcher. `framework` tries its commands in turn,
 * checks the arguments, then answers at once or hands the reply to a window hook. Its result tells
 * only whether the command was taken, not whether it succeeded: after true the reply is given or
 * passed on, after false `invoke` still has to refuse. The JSON helpers give missing or mistyped
 * optional fields their defaults.
 */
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

// On false the refusal has already been sent, so the caller must return without replying again.
bool pathArg(const Json& args, const std::string& name, std::string& out,
             const shell::ReplyFn& reply) {
  if (args.is_object() && args.contains("path") && args["path"].is_string()) {
    out = args["path"].get<std::string>();
    return true;
  }
  reply(refuse("invalid args `path` for command `" + name + "`: expected a string"));
  return false;
}

// A value of another type is not converted: a number under `key` gives the fallback, as a missing
// key or a non-object does.
std::string stringOr(const Json& object, const char* key, std::string fallback = "") {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

bool boolOr(const Json& object, const char* key, bool fallback) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) return it->get<bool>();
  }
  return fallback;
}

FileDialogRequest fileDialogRequest(const Json& args, bool save) {
  const Json options = args.is_object() && args.contains("options") ? args["options"] : Json::object();
  FileDialogRequest request;
  request.save = save;
  request.title = stringOr(options, "title");
  request.defaultPath = stringOr(options, "defaultPath");
  // Folder and multiple selection apply to opening only; a save drops them whatever the page sent.
  request.directory = !save && boolOr(options, "directory", false);
  request.multiple = !save && boolOr(options, "multiple", false);
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const Json& filter : options["filters"]) {
      std::vector<std::string> extensions;
      if (filter.is_object() && filter.contains("extensions") && filter["extensions"].is_array()) {
        // Entries that are not strings are skipped, while the filter itself is still added,
        // possibly with an empty name or no extensions.
        for (const Json& e : filter["extensions"]) {
          if (e.is_string()) extensions.push_back(e.get<std::string>());
        }
      }
      request.filters.emplace_back(stringOr(filter, "name"), std::move(extensions));
    }
  }
  return request;
}

MessageRequest messageRequest(const Json& args) {
  MessageRequest request;
  request.message = stringOr(args, "message");
  request.title = stringOr(args, "title");
  request.kind = stringOr(args, "kind", "info");
  const Json buttons = args.is_object() && args.contains("buttons") ? args["buttons"] : Json();
  // A label inside `buttons` wins over the flat field: with okLabel "Yes" and buttons {"ok": "Go"}
  // the result is "Go". When `buttons` is absent or not an object, "Yes" stands.
  request.okLabel = stringOr(buttons, "ok", stringOr(args, "okLabel"));
  request.cancelLabel = stringOr(buttons, "cancel", stringOr(args, "cancelLabel"));
  return request;
}

}  // namespace

// A trailing `*` stands for at least one character, so "mailto:*" accepts "mailto:a" but not
// "mailto:" alone. Without it the URL must equal the pattern; a `*` elsewhere is an ordinary
// character. An empty list allows nothing.
bool openerAllows(const std::vector<std::string>& patterns, const std::string& url) {
  for (const std::string& pattern : patterns) {
    if (!pattern.empty() && pattern.back() == '*') {
      const std::string prefix = pattern.substr(0, pattern.size() - 1);
      if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0) return true;
    } else if (url == pattern) {
      return true;
    }
  }
  return false;
}

// The context and the shell are kept as references and must outlive this object; the hooks are
// moved in.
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
  // The comma operator sends the reply first and then yields true as the return value.
  if (name == "plugin:app|version") return reply({true, context_.version}), true;
  if (name == "plugin:app|name") return reply({true, context_.productName}), true;
  if (name == "plugin:app|identifier") return reply({true, context_.identifier}), true;

  if (name == "plugin:fs|exists" || name == "plugin:fs|read_text_file" || name == "plugin:fs|mkdir") {
    std::string path;
    if (!pathArg(args, name, path, reply)) return true;
    // Stands before all three commands, so even `exists` tells nothing about a path outside the
    // scope.
    if (!scopeAllows(context_.fsScope, scopeFolders(), path)) {
      reply(refuse("forbidden path: " + path));
      return true;
    }
    std::error_code ec;
    if (name == "plugin:fs|exists") {
      // symlink_status does not follow links, so a dangling link counts as existing; a path that
      // cannot be examined counts as absent.
      reply({true, fs::exists(fs::symlink_status(path, ec))});
    } else if (name == "plugin:fs|mkdir") {
      // Creates missing parents too, and a folder that already exists is no error.
      fs::create_directories(path, ec);
      reply(ec ? refuse(ec.message()) : shell::Reply{true, nullptr});
    } else {
      Expected<std::string> text = readFileText(path);
      if (!text) {
        reply(refuse(text.failure().detail));
      } else {
        // The reply travels as JSON, whose strings must be valid UTF-8, whatever bytes the file
        // holds.
        reply({true, toValidUtf8(*text)});
      }
    }
    return true;
  }

  // Each hook is optional: with an empty one the condition fails, control reaches the final
  // `return false` and the page is told the command is not available.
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
  if ((name == "plugin:dialog|open" || name == "plugin:dialog|save") && window_.fileDialog) {
    window_.fileDialog(fileDialogRequest(args, name == "plugin:dialog|save"), reply);
    return true;
  }
  if (name == "plugin:dialog|message" && window_.messageDialog) {
    if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
      reply(refuse("invalid args `message` for command `" + name + "`: expected a string"));
      return true;
    }
    window_.messageDialog(messageRequest(args), reply);
    return true;
  }
  if (name == "plugin:opener|open_url" && window_.openUrl) {
    const std::string url = stringOr(args, "url");
    if (!openerAllows(context_.openerScope, url)) {
      reply(refuse("forbidden url: " + url));
      return true;
    }
    const std::string error = window_.openUrl(url);
    reply(error.empty() ? shell::Reply{true, nullptr} : refuse(error));
    return true;
  }
  if (name == "plugin:opener|reveal_item_in_dir" && window_.revealItem) {
    // A `paths` list takes precedence over a single `path`; entries that are not strings are
    // dropped.
    std::vector<std::string> paths;
    if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
      for (const Json& p : args["paths"]) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    } else if (args.is_object() && args.contains("path") && args["path"].is_string()) {
      paths.push_back(args["path"].get<std::string>());
    }
    if (paths.empty()) {
      reply(refuse("invalid args `paths` for command `" + name + "`: expected a list of paths"));
      return true;
    }
    // All paths are checked before the first is handed over, so one bad path refuses the request
    // with nothing revealed.
    for (const std::string& path : paths) {
      if (path.empty() || path.front() != '/') {
        reply(refuse("not an absolute path: " + path));
        return true;
      }
    }
    // One answer once every file was handed over: the first failure, if any.
    struct Tally {
      std::size_t left;
      std::string error;
      shell::ReplyFn reply;
    };
    // `left` starts at the full count because a hook may call back before it returns: with two
    // paths, the first callback lowers it to 1 and only the second answers. The callbacks share
    // ownership of the tally, and its plain counter needs them on one thread, each called once.
    auto tally = std::make_shared<Tally>(Tally{paths.size(), {}, reply});
    for (const std::string& path : paths) {
      window_.revealItem(path, [tally](const std::string& error) {
        if (tally->error.empty()) tally->error = error;
        if (--tally->left == 0) tally->reply(tally->error.empty() ? shell::Reply{true, nullptr} : refuse(tally->error));
      });
    }
    return true;
  }
  if (name == "plugin:updater|check" && window_.checkUpdate) {
    window_.checkUpdate(reply);
    return true;
  }
  if (name == "plugin:updater|download_and_install" && window_.installUpdate) {
    window_.installUpdate(reply);
    return true;
  }
  if (name == "plugin:process|restart" && window_.restart) {
    // The answer goes out before the hook runs, since the process may not be there to give it
    // afterwards.
    reply({true, nullptr});
    window_.restart();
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
