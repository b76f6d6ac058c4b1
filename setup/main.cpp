// corvanite_setup: installs Corvanite for the current user. A small window
// shows the setup page while a worker writes the carried installer package
// to a private temporary file, runs it silently and reports its progress;
// on success the installed program starts and the setup ends.
//
// CORVANITE_SETUP_TRACE=<file> appends every page call and page command to
// that file (a diagnostic for tests and support).
#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "setup/app/app-launch.h"
#include "setup/app/carried-installer.h"
#include "setup/app/install-estimate.h"
#include "setup/app/install-worker.h"
#include "setup/app/setup-context.h"
#include "desktop/common/install-location.h"
#include "setup/window/setup-window.h"

using namespace corvanite::setup;

namespace {

class Trace {
 public:
  Trace() {
    if (const char* path = std::getenv("CORVANITE_SETUP_TRACE")) out_.open(path, std::ios::app);
  }
  void line(const std::string& text) {
    if (!out_.is_open()) return;
    std::lock_guard lock(mutex_);
    out_ << text << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// Leaves at once: a running worker or installer is not waited for.
[[noreturn]] void endProgram(int code) {
  discardTemporaryPackages();
  std::fflush(nullptr);
  _exit(code);
}

class Host final : public SetupHost {
 public:
  Host(SetupWindow& window, Trace& trace) : window_(window), trace_(trace) {}
  bool hasWindow() override { return window_.exists(); }
  void eval(const std::string& script) override {
    trace_.line("eval " + script);
    window_.eval(script);
  }
  // Once per run: an "Open" after the worker's own start only ends the setup.
  void launchInstalledApp() override {
    if (launched_.exchange(true)) return;
    auto folder = installFolder();
    if (folder) startDetached(*folder / kInstalledProgram);
  }
  void exitProgram(int code) override {
    trace_.line("exit " + std::to_string(code));
    g_idle_add(
        +[](gpointer data) -> gboolean { endProgram(GPOINTER_TO_INT(data)); },
        GINT_TO_POINTER(code));
  }

 private:
  SetupWindow& window_;
  Trace& trace_;
  std::atomic<bool> launched_{false};
};

InstallSettings installSettings(const SetupContext& context) {
  InstallSettings settings;
  settings.package = carriedInstaller();
  settings.carriedVersion = context.carriedVersion;
  settings.expectedSize = expectedInstalledSize(carriedInstalledSizeText());
  auto folder = installFolder();
  if (folder) settings.installFolder = *folder;
  settings.tempRoot = systemTempFolder();
  // A traced run (the tests) may hold the done view until Open is pressed, so
  // a press is not raced by the setup's own start of the program on a loaded
  // machine; a user's run always goes on by itself.
  if (std::getenv("CORVANITE_SETUP_TRACE") != nullptr && std::getenv("CORVANITE_SETUP_HOLD_DONE") != nullptr) {
    settings.doneToLaunch = std::chrono::minutes(10);
  }
  return settings;
}

// The configuration is built on a thread with an 8 MiB stack.
SetupContext buildContext() {
  struct Job {
    SetupContext context;
    bool failed = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      +[](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context = setupContext();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed) endProgram(101);
  return job.context;
}

}  // namespace

int main(int argc, char** argv) {
  const SetupContext context = buildContext();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "Corvanite setup could not start\n";
    return 1;
  }
  Trace trace;
  SetupWindow window;
  Host host(window, trace);
  const InstallSettings settings = installSettings(context);

  const bool created = window.create(context, [&](const std::string& name) -> std::optional<CommandReply> {
    trace.line("command " + name);
    if (name == "launch") {
      host.launchInstalledApp();
      endProgram(0);
    }
    if (name == "quit") endProgram(0);
    if (name == "retry") {
      startInstallWorker(host, settings);
      return CommandReply{};
    }
    if (name == "drag") {
      if (window.beginDrag()) return CommandReply{};
      return CommandReply{false, "\"not a webview window\""};
    }
    return std::nullopt;
  });
  if (!created) {
    std::cerr << "Corvanite setup could not start\n";
    return 1;
  }

  std::thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (window.exists()) host.eval(versionCall(context.carriedVersion));
    startInstallWorker(host, settings);
  }).detach();

  window.run();
  endProgram(window.exitCode());
}
