// The real window (GTK 3 + WebKitGTK) under Xvfb: start-up with a
// screenshot, the capability and file scope as the page meets them, local
// storage across a restart, a file drop, navigation and policy, and an
// engine job run from the page.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gio/gio.h>

#include "desktop/assets/asset-table.h"
#include "desktop/shell/app-data.h"
#include "desktop/window/media-picker.h"
#include "desktop/window/system-opener.h"
#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "tests/desktop/shell-support.h"
#include "tests/desktop/update-support.h"
#include "tests/support/process-table.h"
#include "tests/support/shell-quote.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DataHome;

struct HostRun {
  Json result;
  std::string err;
  ProcessResult process;
};

// Runs the program with test hooks: `script` is the body of an async function.
HostRun runScript(const DataHome& home, const std::string& script, const std::string& drop = "",
                  const std::vector<std::string>& dialogSteps = {},
                  const std::vector<std::string>& extraArgs = {}) {
  const fs::path file = home.base() / "script.js";
  testing::writeText(file, script);
  ProcessRequest request;
  request.argv = {WINDOW_TEST_BINARY, "--script", file.string()};
  if (!drop.empty()) request.argv.insert(request.argv.end(), {"--drop", drop});
  for (const std::string& step : dialogSteps) request.argv.insert(request.argv.end(), {"--dialog", step});
  request.argv.insert(request.argv.end(), extraArgs.begin(), extraArgs.end());
  // Wide enough for a machine at load 40: only a hung page meets it.
  request.timeLimit = 10min;
  HostRun run;
  run.process = systemProcessRunner().run(request);
  run.err = run.process.err;
  std::string out = run.process.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const std::string last = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  run.result = Json::parse(last, nullptr, false);
  return run;
}

// The handler's `echo` creates its file before it writes the line: only a
// whole line (ending in its newline) says the handler is done.
bool handlerDone(const fs::path& marker) {
  std::error_code ec;
  if (!fs::exists(marker, ec)) return false;
  const std::string text = testing::readText(marker);
  return !text.empty() && text.back() == '\n';
}

// Wakes at each file closed after writing in a folder (inotify), so a wait
// for a handler's mark is a wait for the event, not a guess at its time.
class WriteCloseWatch {
 public:
  explicit WriteCloseWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE);
  }
  ~WriteCloseWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriteCloseWatch(const WriteCloseWatch&) = delete;
  WriteCloseWatch& operator=(const WriteCloseWatch&) = delete;

  // True once `done` holds; false when `limit` passed first.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return done();
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        (void)!::read(fd_, events, sizeof events);
      }
    }
    return true;
  }

 private:
  int fd_;
};

std::string commandOutput(const std::vector<std::string>& argv) {
  ProcessRequest request;
  request.argv = argv;
  request.timeLimit = 5min;  // `xdotool search --sync` waits for its window
  return systemProcessRunner().run(request).out;
}

TEST(Window, StartsOfflineAndShowsThePage) {
  DataHome home;
  fs::create_directories(SCREENSHOT_DIR);
  const fs::path shot = fs::path(SCREENSHOT_DIR) / "start.png";
  fs::remove(shot);
  // Without a network: a namespace of its own when the system allows one.
  std::vector<std::string> argv = {CORVANITE_BINARY};
  ProcessRequest probe;
  probe.argv = {"unshare", "-rn", "true"};
  const bool offline = systemProcessRunner().run(probe).succeeded();
  if (offline) argv.insert(argv.begin(), {"unshare", "-rn"});
  ProcessRequest request;
  request.argv = argv;
  request.timeLimit = 10min;
  std::atomic<int> pid{0};
  request.onStarted = [&](int p) { pid = p; };
  std::thread app([&] { systemProcessRunner().run(request); });
  while (pid == 0) std::this_thread::sleep_for(10ms);
  // The page has painted once the screen is no longer one colour; give it a
  // moment more so the first engine job shows too.
  double spread = 0;
  for (int i = 0; i < 480 && spread <= 0.02; ++i) {
    std::this_thread::sleep_for(i == 0 ? 3s : 500ms);
    commandOutput({"import", "-window", "root", shot.string()});
    const std::string text =
        commandOutput({"convert", shot.string(), "-format", "%[fx:standard_deviation]", "info:"});
    spread = text.empty() ? 0 : std::stod(text);
  }
  std::this_thread::sleep_for(1s);
  commandOutput({"import", "-window", "root", shot.string()});
  // The window as the configuration says: title, size, minimum size, dark theme.
  const std::string ids = commandOutput({"xdotool", "search", "--onlyvisible", "--name", "^Corvanite$"});
  const std::string id = ids.substr(0, ids.find('\n'));
  const std::string info = commandOutput({"xwininfo", "-id", id});
  const std::string props =
      commandOutput({"xprop", "-id", id, "WM_NORMAL_HINTS", "_GTK_THEME_VARIANT", "WM_CLASS"});
  const std::string icon = commandOutput({"xprop", "-id", id, "-len", "8", "_NET_WM_ICON"});
  ::kill(pid, SIGTERM);
  app.join();
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(spread, 0.02) << "the screen stayed blank";
  ASSERT_FALSE(id.empty()) << "no visible window titled Corvanite";
  EXPECT_NE(info.find("Width: 1280\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 820\n"), std::string::npos) << info;
  EXPECT_NE(props.find("minimum size: 900 by 600"), std::string::npos) << props;
  EXPECT_NE(props.find("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""), std::string::npos) << props;
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"corvanite\", \"Corvanite\""), std::string::npos) << props;
  EXPECT_NE(icon.find("Icon (128 x 128)"), std::string::npos) << "the program's icon: " << icon.substr(0, 200);
  RecordProperty("offline", offline ? "network namespace" : "no namespace available");
  std::cout << "screenshot: " << shot << (offline ? " (no network)" : "") << "\n";
}

TEST(Window, PageHasTheChannelAndOnlyTheCapability) {
  DataHome home;
  HostRun run = runScript(home, R"JS(
    const bridge = window.__corvanite;
    const outcome = async (name, args) => {
      try { return { ok: await bridge.invoke(name, args) }; } catch (e) { return { err: e }; }
    };
    return {
      frozen: Object.isFrozen(bridge),
      replaced: (() => { try { window.__corvanite = null; } catch (e) {} return window.__corvanite === bridge; })(),
      version: await outcome('plugin:app|version', {}),
      write: await outcome('plugin:fs|write_text_file', { path: '/tmp/corvanite-should-not-exist', data: 'x' }),
      remove: await outcome('plugin:fs|remove', { path: '/tmp' }),
      unknown: await outcome('format_disk', {}),
      badArgs: await outcome('export_path', { Name: 'x' }),
      drag: await outcome('plugin:window|start_dragging', { label: 'main' }),
      stylesApplied: document.styleSheets.length > 0 &&
        [...document.styleSheets].every((sheet) => sheet.cssRules.length > 0),
      // WebKit answers 3D transforms only where it composites layers.
      layered: matchMedia('(-webkit-transform-3d)').matches,
    };
  )JS");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["stylesApplied"], true) << "every stylesheet of the page loaded";
  EXPECT_EQ(run.result["layered"], false) << "the view paints what changed, without compositing the whole window";
  EXPECT_EQ(run.result["frozen"], true);
  EXPECT_EQ(run.result["replaced"], true);
  EXPECT_EQ(run.result["version"]["ok"], "0.2.9");
  EXPECT_EQ(run.result["write"]["err"], "plugin:fs|write_text_file not allowed by the capability");
  EXPECT_EQ(run.result["remove"]["err"], "plugin:fs|remove not allowed by the capability");
  EXPECT_EQ(run.result["unknown"]["err"], "command format_disk not found");
  EXPECT_EQ(run.result["badArgs"]["err"].get<std::string>().rfind("invalid args `name`", 0), 0u);
  EXPECT_TRUE(run.result["drag"].contains("ok")) << run.result["drag"];
  EXPECT_FALSE(fs::exists("/tmp/corvanite-should-not-exist"));
}

// Every embedded file is served at its key: scripts as modules and
// stylesheets (both refused under a wrong content type), fonts as faces; a
// key that is not in the table answers nothing.
TEST(Window, EveryEmbeddedFileIsServedAtItsKey) {
  DataHome home;
  Json keys = Json::array();
  for (const desktop::EmbeddedAsset& asset : desktop::embeddedAssets()) keys.push_back(asset.key);
  HostRun run = runScript(home, "const keys = " + toJsonText(keys) + R"JS(;
    const load = async (key) => {
      try {
        if (key.endsWith('.js')) { await import(key); return 'ok'; }
        if (key.endsWith('.css')) {
          return await new Promise((resolve) => {
            const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: key });
            link.onload = () => resolve(link.sheet && link.sheet.cssRules.length > 0 ? 'ok' : 'empty');
            link.onerror = () => resolve('failed');
            document.head.append(link);
          });
        }
        if (key.endsWith('.woff2')) { await new FontFace('probe', 'url(' + key + ')').load(); return 'ok'; }
        if (key.endsWith('.html')) return 'ok';  // the page itself, already loaded
        return 'not probed';
      } catch (e) { return 'failed: ' + e; }
    };
    const out = {};
    for (const key of keys) out[key] = await load(key);
    out.missing = await load('/assets/not-in-the-table.js');
    return out;
  )JS");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  for (const auto& key : keys) {
    EXPECT_EQ(run.result[key.get<std::string>()], Json("ok")) << key;
  }
  EXPECT_NE(run.result["missing"], Json("ok"));
}

TEST(MediaPickerOrder, SelectionKeepsTheOrderOfThePicks) {
  struct Case {
    std::vector<std::string> picked, selection, expected;
    const char* why;
  };
  const Case cases[] = {
      {{}, {"/a", "/b"}, {"/a", "/b"}, "a first pick of several (a range) in list order"},
      {{"/c", "/a"}, {"/a", "/b", "/c"}, {"/c", "/a", "/b"}, "earlier picks keep their places, the new one follows"},
      {{"/c", "/a", "/b"}, {"/a", "/b"}, {"/a", "/b"}, "an unselected path drops out"},
      {{"/c"}, {}, {}, "nothing selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(desktop::inPickOrder(c.picked, c.selection), c.expected);
  }
}

// The picker is driven through its own widgets: the file chooser's folder and
// selection, then a click on one of the dialog's buttons.
TEST(Window, MediaPickerAnswersFoldersAndFilesInOneGo) {
  DataHome home;
  fs::create_directories(SCREENSHOT_DIR);
  const fs::path shot = fs::path(SCREENSHOT_DIR) / "media-picker.png";
  fs::remove(shot);
  const fs::path shoot = home.base() / "Shoot day";
  testing::writeText(shoot / "A cam" / "C0001.MP4", "x");
  testing::writeText(shoot / "Zoom" / "ZOOM0002.WAV", "x");
  testing::writeText(shoot / "notes.txt", "x");
  testing::writeText(shoot / "other.txt", "x");
  const std::string a = (shoot / "A cam").string(), zoom = (shoot / "Zoom").string(),
                    notes = (shoot / "notes.txt").string(), other = (shoot / "other.txt").string();
  HostRun run = runScript(home, R"JS(
    const bridge = window.__corvanite;
    const outcome = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
    const first = outcome(bridge.invoke('pick_media', { title: 'Ajouter des médias' }));
    const busy = await outcome(bridge.invoke('pick_media', { title: 'again' }));
    const picked = await first;
    const opened = await outcome(bridge.invoke('pick_media', { title: 'Add media' }));
    const cancelled = await outcome(bridge.invoke('pick_media', { title: 'Add media' }));
    return { busy, picked, opened, cancelled };
  )JS", "", {"folder " + shoot.string(), "unselect", "poke take", "select " + notes, "select " + zoom,
             "select " + a, "shot " + shot.string(), "press take",
             "folder " + shoot.string(), "unselect", "select " + other, "select " + notes, "press open",
             "press take", "press cancel"});
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["busy"]["err"], "MEDIA_PICKER_BUSY");
  // Pressing the button with nothing selected kept the dialog open for the
  // selection; the answer keeps the order of the picks (the list shows the
  // folders first).
  EXPECT_EQ(run.result["picked"]["ok"], Json::array({notes, zoom, a})) << run.result.dump();
  // The picker has one action: "press open" found no button and changed nothing.
  EXPECT_EQ(run.result["opened"]["ok"], Json::array({other, notes})) << "one action, no Open button";
  EXPECT_TRUE(run.result["cancelled"].contains("ok"));
  EXPECT_TRUE(run.result["cancelled"]["ok"].is_null()) << run.result.dump();
  EXPECT_TRUE(fs::exists(shot));
}

// The export path and export folder dialogs, driven the same way.
TEST(Window, SaveAndFolderDialogsAnswerTheChosenPaths) {
  DataHome home;
  const fs::path exports = home.base() / "Exports";
  fs::create_directories(exports / "Tag 2");
  const char* realHome = std::getenv("HOME");
  const std::string keptHome = realHome != nullptr ? realHome : "";
  ::setenv("HOME", home.base().c_str(), 1);
  HostRun run = runScript(home, R"JS(
    const b = window.__corvanite;
    const saved = await b.invoke('plugin:dialog|save', { options: { title: 'Export', defaultPath: )JS" +
                                    toJsonText(Json((exports / "day 1.xml").string())) + R"JS( } });
    const folder = await b.invoke('plugin:dialog|open', { options: { title: 'Folder', directory: true } });
    const bare = await b.invoke('plugin:dialog|save', { options: { title: 'Export', defaultPath: 'day_sync.xml' } });
    const cancelled = await b.invoke('plugin:dialog|save', { options: { title: 'Export' } });
    return { saved, folder, bare, cancelled };
  )JS", "", {"name Tag 1 – export.xml", "press open", "folder " + (exports / "Tag 2").string(), "press open",
             // A bare file name opens in the home folder, not the program's working folder.
             "press open", "press cancel"});
  if (realHome != nullptr) ::setenv("HOME", keptHome.c_str(), 1);
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["saved"], (exports / "Tag 1 – export.xml").string());
  EXPECT_EQ(run.result["folder"], (exports / "Tag 2").string());
  EXPECT_EQ(run.result["bare"], (home.base() / "day_sync.xml").string()) << "HOME is the test's home";
  EXPECT_TRUE(run.result["cancelled"].is_null());
}

// From the page: check the loopback feed, download, verify and install the
// package (a script that leaves a mark), then restart; the restarted program
// runs the same script, finds the mark and answers.
TEST(Window, UpdateInstallsAndTheProgramRestarts) {
  DataHome home;
  testing::HttpsServer server(home.base());
  ASSERT_GT(server.port(), 0);
  testing::Signer signer;
  const fs::path marker = home.appData() / "installed.txt";
  const std::string package = "#!/bin/sh\necho \"installed with $*\" > " + corvanite::testing::shellQuoted(marker) + "\n";
  testing::writeText(server.root() / "pkg" / "corvanite-setup", package);
  testing::writeText(server.root() / "updates" / "latest.json",
                     R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":")" +
                         server.url("/pkg/corvanite-setup") + R"(","signature":")" + signer.sign(package) +
                         R"("}}})");
  HostRun run = runScript(home, R"JS(
    const b = window.__corvanite;
    const marker = )JS" + toJsonText(Json(marker.string())) + R"JS(;
    if (await b.invoke('plugin:fs|exists', { path: marker })) {
      return { first: JSON.parse(localStorage.getItem('corvanite.test.update')),
               mark: await b.invoke('plugin:fs|read_text_file', { path: marker }) };
    }
    const events = [];
    await b.listen('update-progress', (m) => events.push(m.payload.event));
    const found = await b.invoke('plugin:updater|check', {});
    await b.invoke('plugin:updater|download_and_install', {});
    localStorage.setItem('corvanite.test.update', JSON.stringify({ found, events: [...new Set(events)] }));
    await b.invoke('plugin:process|restart', {});
    return new Promise(() => {});
  )JS", "", {}, {"--update-feed", server.url("/updates/latest.json"), "--update-pubkey",
                 signer.publicKey(), "--update-ca", server.cert()});
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["mark"], "installed with /S\n");
  EXPECT_EQ(run.result["first"]["found"]["version"], "0.3.0");
  EXPECT_EQ(run.result["first"]["found"]["currentVersion"], "0.2.9");
  EXPECT_EQ(run.result["first"]["events"], Json::array({"Started", "Progress", "Finished"}));
}

// The report's way out: the build's endpoint comes with the bridge, and the
// page's clipboard takes a text.
TEST(Window, PageHasTheReportEndpointAndTheClipboard) {
  DataHome home;
  HostRun run = runScript(home, R"JS(
    let copied = false;
    try { await navigator.clipboard.writeText('Corvanite 0.2.9'); copied = true; } catch (e) { copied = String(e); }
    return { reportUrl: window.__corvanite.reportUrl, copied };
  )JS");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  const std::string url = run.result["reportUrl"].get<std::string>();
  EXPECT_EQ(url.rfind("https://", 0), 0u) << url;  // the build's service host, over HTTPS only
  EXPECT_EQ(url.substr(url.size() - 7), "/report") << url;
  EXPECT_EQ(run.result["copied"], true);
}

TEST(Window, FileReadsOutsideTheScopeAreRefused) {
  DataHome home;
  testing::writeText(home.appData() / "exports" / "note.txt", "inside");
  testing::writeText(home.base() / "secret.txt", "outside");
  const std::string inside = (home.appData() / "exports" / "note.txt").string();
  const std::string outside = (home.base() / "secret.txt").string();
  const std::string climbing = (home.appData() / ".." / ".." / "secret.txt").string();
  HostRun run = runScript(home, "const read = async (path) => { try { return { ok: await window.__corvanite.invoke('plugin:fs|read_text_file', { path }) }; } catch (e) { return { err: e }; } };\n"
                                "return [await read(" + toJsonText(inside) + "), await read(" + toJsonText(outside) +
                                    "), await read(" + toJsonText(climbing) + "), await read('/etc/passwd')];");
  ASSERT_TRUE(run.result.is_array()) << run.process.out << run.err;
  EXPECT_EQ(run.result[0]["ok"], "inside");
  EXPECT_EQ(run.result[1]["err"], "forbidden path: " + outside);
  EXPECT_EQ(run.result[2]["err"], "forbidden path: " + climbing);
  EXPECT_EQ(run.result[3]["err"], "forbidden path: /etc/passwd");
}

TEST(Window, LocalStorageSurvivesARestart) {
  DataHome home;
  HostRun first = runScript(home, "localStorage.setItem('corvanite.test', 'kept-' + 42); return localStorage.length;");
  ASSERT_GE(first.result.get<int>(), 1) << first.process.out << first.err;
  HostRun second = runScript(home, "return localStorage.getItem('corvanite.test');");
  EXPECT_EQ(second.result, "kept-42") << second.process.out << second.err;
  EXPECT_TRUE(fs::exists(home.appData() / "webview" / "data")) << "website data lives in the data folder";
}

TEST(Window, DroppedFileReachesThePageAsAnAbsolutePath) {
  DataHome home;
  HostRun run = runScript(home, R"JS(
    return await new Promise((resolve) => {
      const off = window.__corvanite.listen('drag-drop', (event) => { off(); resolve(event.payload); });
    });
  )JS", "file:///media/shoot%20day/A%20cam/C0001.MP4\r\n# a comment\r\nhttps://example.com/x\r\nfile://localhost/tmp/r%C3%A9c.wav\r\n");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["paths"], Json::array({"/media/shoot day/A cam/C0001.MP4", "/tmp/réc.wav"}));
}

// A real drag: xdotool holds the button down on a second window that offers
// a uri-list, as a file manager does, and lets go over the page. The page
// names its window when it listens and when the drag is over it, and the
// source names its own at the end of each drag, so each step waits for a
// window's title, not for a time; a drag lost by a loaded X server ends at the
// source and is made again until the page has its drop. A failed look-up
// (xdotool exits on a window that vanishes while it searches) is looked again.
TEST(Window, FileDraggedFromAnotherWindowReachesThePage) {
  DataHome home;
  std::mutex settledMutex;
  std::condition_variable settledChanged;
  bool settled = false;  // the page has its drop or gave up (under settledMutex)
  std::vector<std::string> steps;  // what the dragger did, for a failure's message (under settledMutex)
  const auto isSettled = [&] {
    std::lock_guard lock(settledMutex);
    return settled;
  };
  const auto began = std::chrono::steady_clock::now();
  const auto step = [&](const std::string& what) {
    std::lock_guard lock(settledMutex);
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    steps.push_back(std::to_string(at.count()) + " s " + what);
  };
  const auto titled = [](const std::string& title) {
    return !commandOutput({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).empty();
  };
  // Looks every 100 ms until `done`; false once the page has settled.
  const auto until = [&](const std::function<bool()>& done) {
    while (!done()) {
      std::unique_lock lock(settledMutex);
      if (settledChanged.wait_for(lock, 100ms, [&] { return settled; })) return false;
    }
    return true;
  };
  std::thread dragger([&] {
    if (!until([&] { return titled("Corvanite drag source") && titled("Corvanite listening"); })) return;
    for (int tries = 1; !isSettled(); ++tries) {
      step("drag " + std::to_string(tries) + ": button down on the source");
      commandOutput({"xdotool", "mousemove", "1400", "900", "mousedown", "1"});
      for (int move = 1; move <= 20; ++move)
        commandOutput({"xdotool", "mousemove", std::to_string(1400 - move * 40), std::to_string(900 - move * 25)});
      // Nudged over the page until it hears the drag there, or the drag ended elsewhere.
      const std::string ended = "Corvanite drag source, drag " + std::to_string(tries) + " ended";
      int nudges = 0;
      const bool over = until([&] {
        if (titled("Corvanite drag over") || titled(ended)) return true;
        commandOutput({"xdotool", "mousemove", std::to_string(600 + ++nudges % 2), "400"});
        return false;
      });
      step("drag " + std::to_string(tries) + (over ? ": over the page or ended" : ": settled") + " after " +
           std::to_string(nudges) + " nudges; button up");
      commandOutput({"xdotool", "mouseup", "1"});
      // The drop settles the page; else the next try once this drag has ended.
      if (until([&] { return titled(ended); })) step("drag " + std::to_string(tries) + " ended");
    }
  });
  HostRun run = runScript(home, R"JS(
    const seen = [];
    const title = (value) => window.__corvanite.invoke('plugin:window|set_title', { value });
    return await new Promise((resolve) => {
      for (const name of ['drag-enter', 'drag-over', 'drag-leave']) {
        window.__corvanite.listen(name, () => {
          if (seen[seen.length - 1] === name) return;
          seen.push(name);
          if (name === 'drag-over' && seen[seen.length - 2] === 'drag-enter') void title('Corvanite drag over');
          if (name === 'drag-leave') void title('Corvanite listening');
        });
      }
      window.__corvanite.listen('drag-drop', (event) => resolve({ seen, drop: event.payload }));
      setTimeout(() => resolve({ seen, drop: null }), 300000);
      void title('Corvanite listening');
    });
  )JS", "", {}, {"--drag-source", "file:///media/shoot%20day/A%20cam/C0001.MP4\r\nfile:///tmp/r%C3%A9c.wav\r\n"});
  {
    std::lock_guard lock(settledMutex);
    settled = true;
  }
  settledChanged.notify_all();
  dragger.join();
  std::string dragged;
  for (const std::string& line : steps) dragged += "\n  " + line;
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err << dragged;
  ASSERT_TRUE(run.result["drop"].is_object()) << run.result << dragged;
  EXPECT_EQ(run.result["drop"]["paths"], Json::array({"/media/shoot day/A cam/C0001.MP4", "/tmp/réc.wav"}));
  // The dropping drag entered the page, then moved over it (GTK's leave right
  // before a drop may follow).
  const Json& seen = run.result["seen"];
  std::size_t enter = seen.size();
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i] == "drag-enter") enter = i;
  ASSERT_LT(enter + 1, seen.size()) << run.result;
  EXPECT_EQ(seen[enter + 1], "drag-over") << run.result;
}

TEST(Window, NavigationAwayAndNewWindowsAreDenied) {
  DataHome home;
  HostRun run = runScript(home, R"JS(
    const opened = window.open('https://example.com/');
    const before = location.href;
    location.href = 'https://example.com/';
    await new Promise((r) => setTimeout(r, 700));
    const img = document.createElement('img');
    img.src = 'https://example.com/pixel.png';
    document.body.append(img);
    await new Promise((r) => setTimeout(r, 500));
    // Images from data and blob URLs load; a fetch to any other origin is refused.
    const loads = (src) => new Promise((resolve) => {
      const probe = new Image();
      probe.onload = () => resolve(probe.naturalWidth);
      probe.onerror = () => resolve('failed');
      probe.src = src;
    });
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"/>';
    const dataImage = await loads('data:image/svg+xml,' + encodeURIComponent(svg));
    const blobImage = await loads(URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' })));
    let fetched;
    try { await fetch('https://example.com/'); fetched = 'allowed'; } catch (e) { fetched = 'refused'; }
    return { opened: opened === null, before, after: location.href, dataImage, blobImage, fetched };
  )JS");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["opened"], true);
  EXPECT_EQ(run.result["after"], run.result["before"]);
  EXPECT_EQ(run.result["after"].get<std::string>().rfind("corvanite://localhost/", 0), 0u);
  EXPECT_NE(run.err.find("navigation refused: https://example.com/"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("content security policy violation"), std::string::npos) << run.err;
  EXPECT_EQ(run.result["dataImage"], 3);
  EXPECT_EQ(run.result["blobImage"], 3);
  EXPECT_EQ(run.result["fetched"], "refused");
  EXPECT_NE(run.err.find("connect-src blocked https://example.com/"), std::string::npos) << run.err;
}

TEST(Window, StartsWithoutADataFolderAndItsCommandsSayWhy) {
  DataHome home;
  // The data folder's place is taken by a file: it cannot be created.
  testing::writeText(home.appData(), "not a folder");
  HostRun run = runScript(home, R"JS(
    try { return { ok: await window.__corvanite.invoke('export_path', { name: 'day.xml' }) }; }
    catch (e) { return { err: e, title: document.title }; }
  )JS");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["title"], "Corvanite") << "the page loaded";
  const shell::PathOrError expected = shell::appDataRoot();
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(run.result["err"], expected.error) << run.result;
}

TEST(Window, ConfigurationFailureEndsStartUpWithCode101) {
  DataHome home;
  ProcessRequest request;
  request.argv = {WINDOW_TEST_BINARY, "--fail-configuration"};
  request.timeLimit = 30s;
  ProcessResult r = systemProcessRunner().run(request);
  EXPECT_EQ(r.exitCode, 101) << r.err;
  EXPECT_NE(r.err.find("the built-in configuration failed during its creation"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(home.appData())) << "nothing started before the configuration";
}

TEST(Window, MessageDialogShowsAndAnswers) {
  DataHome home;
  fs::create_directories(SCREENSHOT_DIR);
  const fs::path shot = fs::path(SCREENSHOT_DIR) / "message-dialog.png";
  fs::remove(shot);
  // While the page waits for its answer, find the dialog, photograph it and press OK.
  // A search can fail outright when another window goes away under it, so it
  // is made again until the dialog is found or the page has its answer.
  std::atomic<bool> answered{false};
  std::thread presser([&] {
    std::string id;
    while (id.empty() && !answered) {
      id = commandOutput({"xdotool", "search", "--name", "^Replace the file\\?$"});
      if (id.empty()) std::this_thread::sleep_for(100ms);
    }
    if (id.empty()) return;
    std::this_thread::sleep_for(1500ms);  // the page's fonts have arrived by then
    commandOutput({"import", "-window", "root", shot.string()});
    const std::string window = id.substr(0, id.find('\n'));
    commandOutput({"xdotool", "windowfocus", "--sync", window});
    commandOutput({"xdotool", "key", "--clearmodifiers", "Return"});
  });
  HostRun run = runScript(home, R"JS(
    return await window.__corvanite.invoke('plugin:dialog|message', {
      message: 'day 1.xml already exists. Replace it?', title: 'Replace the file?', kind: 'warning',
      buttons: { ok: 'Replace', cancel: 'Keep both' },
    });
  )JS");
  answered = true;
  presser.join();
  EXPECT_EQ(run.result, true) << run.process.out << run.err;
  EXPECT_TRUE(fs::exists(shot));
}

TEST(Window, ClosingWithTwoEnginesRunningLeavesNoProcessBehind) {
  DataHome home;
  // Two waveform jobs over a long recording keep their engines busy decoding.
  const fs::path wav = home.base() / "long.wav";
  commandOutput({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "anoisesrc=d=2400:r=8000",
                 "-ac", "1", wav.string()});
  ASSERT_TRUE(fs::exists(wav));
  const std::string job = toJsonText(Json{{"sources", Json::array({{{"id", "a"}, {"path", wav.string()}, {"buckets", 2048}}})}});
  HostRun run = runScript(home, R"JS(
    const bridge = window.__corvanite;
    const pids = {};
    const started = new Promise((resolve) => {
      bridge.listen('engine-line', ({ payload }) => {
        const line = JSON.parse(payload.line);
        if (line.pid && payload.runId.startsWith('wave-')) pids[payload.runId] = line.pid;
        if (Object.keys(pids).length === 2) resolve();
      });
    });
    let settled = 0;
    for (const runId of ['wave-1', 'wave-2']) {
      bridge.invoke('run_engine', { runId, command: 'waveform', job: )JS" + toJsonText(job) + R"JS( })
        .finally(() => { settled += 1; });
    }
    await started;
    await new Promise((r) => setTimeout(r, 300));
    return { pids, settled };
  )JS");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_EQ(run.result["settled"], 0) << "both engines were still running when the window closed";
  ASSERT_EQ(run.result["pids"].size(), 2u);
  for (const auto& [runId, pid] : run.result["pids"].items()) {
    int live = testing::liveInGroup(pid.get<int>());
    for (int i = 0; i < 4800 && live > 0; ++i) {
      std::this_thread::sleep_for(25ms);
      live = testing::liveInGroup(pid.get<int>());
    }
    EXPECT_EQ(live, 0) << runId << "'s engine tree outlived the program";
  }
}

TEST(Window, EngineJobFromThePageStreamsItsLinesBeforeItSettles) {
  DataHome home;
  HostRun run = runScript(home, R"JS(
    const bridge = window.__corvanite;
    const seen = [];
    const runId = 'window-' + Date.now();
    const off = bridge.listen('engine-line', ({ payload }) => {
      if (payload.runId === runId) seen.push(JSON.parse(payload.line));
    });
    const settled = await bridge.invoke('run_engine', { runId, command: 'runtime', job: '{}' });
    const linesAtSettle = seen.length;
    off();
    return { linesAtSettle, first: seen[0], last: seen[seen.length - 1], settled };
  )JS");
  ASSERT_TRUE(run.result.is_object()) << run.process.out << run.err;
  EXPECT_GE(run.result["linesAtSettle"].get<int>(), 2);
  EXPECT_EQ(run.result["first"]["protocol"], 1);
  // (key order aside: the page's own serialiser does not keep it)
  EXPECT_EQ(nlohmann::json::parse(run.result["last"].dump()), nlohmann::json::parse(run.result["settled"].dump()))
      << "the final line arrived before the settle";
  EXPECT_EQ(run.result["settled"]["result"], true);
  EXPECT_EQ(run.result["settled"]["runtimesRoot"], (home.appData() / "runtimes").string());
}

// Reveal in the file manager: the FileManager1 ShowItems call on a private
// session bus, and the folder opened by the default handler when no file
// manager answers there. A web address goes to the default browser.
struct RevealSeen {
  std::vector<std::string> uris;
  GMainLoop* loop = nullptr;
};

void onFileManagerCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* seen = static_cast<RevealSeen*>(data);
  if (std::string(method) == "ShowItems") {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) seen->uris.emplace_back(uri);
    g_variant_iter_free(iter);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  g_main_loop_quit(seen->loop);
}

TEST(SystemOpener, RevealAsksTheFileManagerElseOpensTheFolder) {
  DataHome home;
  // The fallback's default handler for folders: a script that notes what it was given.
  const fs::path config = home.base() / "config", marker = home.base() / "opened.txt";
  const fs::path handler = home.base() / "fake-file-manager";
  testing::writeText(handler, "#!/bin/sh\necho \"$1\" > " + corvanite::testing::shellQuoted(marker) + "\n");
  fs::permissions(handler, fs::perms::owner_all);
  testing::writeText(home.dataHome() / "applications" / "corvanite-test-fm.desktop",
                     "[Desktop Entry]\nType=Application\nName=Test files\nExec=" + handler.string() +
                         " %u\nMimeType=inode/directory;x-scheme-handler/https;\n");
  testing::writeText(config / "mimeapps.list", "[Default Applications]\ninode/directory=corvanite-test-fm.desktop\n"
                                               "x-scheme-handler/https=corvanite-test-fm.desktop\n");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path item = home.base() / "Exports" / "day 1.xml";
  testing::writeText(item, "<xmeml/>");

  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
      nullptr);
  RevealSeen seen;
  seen.loop = g_main_loop_new(nullptr, FALSE);
  static const GDBusInterfaceVTable vtable = {onFileManagerCall, nullptr, nullptr, {}};
  const guint object = g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                                         node->interfaces[0], &vtable, &seen, nullptr, nullptr);
  const guint name = g_bus_own_name_on_connection(connection, "org.freedesktop.FileManager1",
                                                  G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  // Wait until the name is ours on the bus.
  for (int i = 0; i < 200; ++i) {
    GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.FileManager1"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (owner != nullptr) {
      g_variant_get(owner, "(b)", &owned);
      g_variant_unref(owner);
    }
    if (owned) break;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }

  std::vector<std::string> answers;
  const auto note = [&answers](const std::string& error) { answers.push_back(error); };
  desktop::revealItem(item.string(), note);
  const guint timeout = g_timeout_add_seconds(120, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, seen.loop);
  g_main_loop_run(seen.loop);
  g_source_remove(timeout);
  EXPECT_EQ(seen.uris, std::vector<std::string>{"file://" + home.base().string() + "/Exports/day%201.xml"});

  // No file manager on the bus: the folder is opened instead.
  g_bus_unown_name(name);
  g_dbus_connection_unregister_object(connection, object);
  desktop::revealItem(item.string(), note);
  for (int i = 0; i < 12000 && (!handlerDone(marker) || answers.size() < 2); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  std::string opened = testing::readText(marker);
  if (opened.rfind("file://", 0) == 0) opened.erase(0, 7);  // a handler may get the URI or the path
  EXPECT_EQ(opened, home.base().string() + "/Exports\n");
  EXPECT_EQ(answers, (std::vector<std::string>{"", ""}));

  // Neither the file manager nor the folder's handler can show it: the failure is answered.
  desktop::revealItem((home.base() / "Gone" / "day 1.xml").string(), note);
  for (int i = 0; i < 12000 && answers.size() < 3; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_NE(answers[2], "");

  fs::remove(marker);
  const WriteCloseWatch watch(home.base());
  EXPECT_EQ(desktop::openUrl("https://corvanite.app/help?q=a%20b"), "");
  EXPECT_TRUE(watch.waitFor([&] { return handlerDone(marker); }, 2min));
  EXPECT_EQ(testing::readText(marker), "https://corvanite.app/help?q=a%20b\n");

  g_dbus_node_info_unref(node);
  g_main_loop_unref(seen.loop);
  g_object_unref(connection);
  g_test_dbus_down(bus);
  g_object_unref(bus);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace corvanite
