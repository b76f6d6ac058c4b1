// The embedded files, the built-in configuration and the page's command
// checks, without a window.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "desktop/assets/asset-table.h"
#include "desktop/config/fs-scope.h"
#include "desktop/config/generated-context.h"
#include "desktop/window/page-commands.h"
#include "tests/desktop/shell-support.h"

namespace corvanite::desktop {
namespace {

namespace fs = std::filesystem;
using corvanite::testing::DataHome;
using corvanite::testing::writeText;

TEST(EmbeddedAssets, TableIsSortedAndServesThePage) {
  auto table = embeddedAssets();
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Strictly less, so the loop rules out duplicate keys as well as a wrong order.
    EXPECT_LT(std::string_view(table[i - 1].key), std::string_view(table[i].key));
  }
  const EmbeddedAsset* page = findAsset(table, "/index.html");
  ASSERT_NE(page, nullptr);
  auto html = inflateAsset(*page);
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->size(), page->rawSize);
  EXPECT_NE(html->find("<html"), std::string::npos);
  // Every script and stylesheet the page names is in the table.
  for (std::size_t at = 0; (at = html->find("/assets/", at)) != std::string::npos; ++at) {
    // The key runs from "/assets/" up to the closing quote: src="/assets/index-3f2a.js" gives
    // /assets/index-3f2a.js. The loop then moves on by one character, so the next search finds a
    // later mention.
    const std::string key = html->substr(at, html->find('"', at) - at);
    EXPECT_NE(findAsset(table, key), nullptr) << key;
  }
  // Lookup is by exact key. "/" is not turned into the index page, a shortened name or a folder
  // does not match, and "/../index.html" is not normalised into a key that exists.
  for (const char* missing : {"/", "/index.htm", "/assets", "/zzz", "", "/../index.html"}) {
    EXPECT_EQ(findAsset(table, missing), nullptr) << missing;
  }
}

TEST(EmbeddedAssets, LookupAndTypesOnASmallTable) {
  static const unsigned char kNone[] = {0};
  // Written in key order by hand, the order the embedded table is held to above. The contents are
  // empty because these checks look at keys alone.
  const EmbeddedAsset table[] = {{"/a.css", kNone, 0, 0}, {"/b/c.js", kNone, 0, 0}, {"/fonts/x.woff2", kNone, 0, 0}};
  // Compares addresses: the result points into the table that was passed in, so it is valid no
  // longer than that table.
  EXPECT_EQ(findAsset(table, "/a.css"), &table[0]);
  EXPECT_EQ(findAsset(table, "/fonts/x.woff2"), &table[2]);
  // "/b" is the beginning of "/b/c.js", and "/fonts/x.woff" below is the beginning of
  // "/fonts/x.woff2". Neither may count as a match.
  EXPECT_EQ(findAsset(table, "/b"), nullptr);
  EXPECT_EQ(findAsset(table, "/fonts/x.woff"), nullptr);
  struct Case {
    const char* key;
    const char* type;
  };
  // The last row has a dot in its folder name but none in its file name. Taking the text after the
  // last dot of the whole path would give "v2/noext", so it must fall back to the general binary
  // type.
  const Case cases[] = {{"/index.html", "text/html"},
                        {"/assets/index-3f2a.js", "text/javascript"},
                        {"/assets/index-9c1b.css", "text/css"},
                        {"/fonts/heebo-latin-400-normal.woff2", "font/woff2"},
                        {"/assets.v2/noext", "application/octet-stream"}};
  for (const Case& c : cases) EXPECT_EQ(contentTypeFor(c.key), c.type) << c.key;
}

TEST(BuiltInConfiguration, WindowPolicyAndCapability) {
  GeneratedContext c = generateContext(embeddedAssets());
  EXPECT_EQ(c.identifier, "com.corvanite.desktop");
  EXPECT_EQ(c.version, "0.2.9");
  EXPECT_EQ(c.window.title, "Corvanite");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.minWidth, 900);
  EXPECT_EQ(c.window.minHeight, 600);
  // The semicolon belongs to the check: it shows that 'self' is the last source in the directive,
  // so an added source such as 'unsafe-inline' would make this fail.
  EXPECT_NE(c.contentSecurityPolicy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(c.contentSecurityPolicy.find("img-src 'self' data: blob:;"), std::string::npos);
  EXPECT_EQ(c.pluginSettings["updater"]["windows"]["installMode"], "passive");
  for (const char* allowed : {"plugin:fs|read_text_file", "plugin:fs|mkdir", "plugin:dialog|open",
                              "plugin:window|start_dragging", "plugin:updater|check"}) {
    EXPECT_EQ(c.capability.count(allowed), 1u) << allowed;
  }
  // Names must match exactly. The last one is an allowed command with a trailing space, which must
  // not be trimmed into a match.
  for (const char* refused : {"plugin:fs|write_file", "plugin:fs|remove", "plugin:shell|execute",
                              "plugin:window|close", "plugin:fs|read_text_file "}) {
    EXPECT_EQ(c.capability.count(refused), 0u) << refused;
  }
}

class PageCommandsTest : public ::testing::Test {
 protected:
  // Waits on a future, so the reply may come from another thread. The callback holds a reference
  // to the local promise, which lives because this call blocks until the reply; a command that
  // never replies would hang the test here.
  shell::Reply call(const std::string& name, const Json& args) {
    std::promise<shell::Reply> promise;
    commands_.invoke(name, args, [&](shell::Reply r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  }
  // Members are built in this order. The data home comes before the objects that work on it, and
  // commands_ comes last because it takes context_ and shell_. The empty WindowActions leaves it
  // without dialogs or other window services.
  DataHome home_;
  GeneratedContext context_ = generateContext(embeddedAssets());
  shell::ShellCommands shell_{shell::ShellLocations{}, [](const std::string&, const Json&) {}};
  PageCommands commands_{context_, shell_, WindowActions{}};
};

TEST_F(PageCommandsTest, CommandsOutsideTheCapabilityAreRefusedFirst) {
  // The target lies in the data folder, where the scope test below may read, so the refusal comes
  // from the capability and not from the path.
  const fs::path target = home_.appData() / "written";
  shell::Reply r = call("plugin:fs|write_text_file", {{"path", target.string()}, {"data", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "plugin:fs|write_text_file not allowed by the capability");
  EXPECT_FALSE(fs::exists(target));
  // This command is in the capability, so it gets past the first check and is refused later with a
  // different message. A name that is unknown altogether gets a third.
  EXPECT_EQ(call("plugin:updater|check", Json::object()).value,
            "plugin:updater|check is not available on this platform");
  EXPECT_EQ(call("no_such_command", Json::object()).value, "command no_such_command not found");
  EXPECT_EQ(call("plugin:app|version", Json::object()).value, "0.2.9");
}

TEST_F(PageCommandsTest, FileReadsStayInsideTheScope) {
  writeText(home_.appData() / "exports" / "a.xml", "<xml/>");
  // Lies inside the allowed data folder, so reading it is refused only if the denied webview
  // folder outweighs the wider permission.
  writeText(home_.appData() / "webview" / "data" / "localstorage" / "x", "secret");
  writeText(home_.base() / "outside.txt", "outside");
  // The link's own path is inside the data folder while its target is not, so a check on the
  // path's text alone would let it through.
  fs::create_symlink(home_.base() / "outside.txt", home_.appData() / "link-out");
  struct Case {
    std::string path;
    bool allowed;
    const char* why;
  };
  const Case cases[] = {
      {(home_.appData() / "exports" / "a.xml").string(), true, "inside the data folder"},
      {(home_.base() / "outside.txt").string(), false, "outside every allowed folder"},
      {(home_.appData() / "exports" / ".." / ".." / "outside.txt").string(), false, "climbing out"},
      {(home_.appData() / "link-out").string(), false, "a link leading out"},
      {(home_.appData() / "webview" / "data" / "localstorage" / "x").string(), false,
       "the webview's own data is denied"},
      {"exports/a.xml", false, "relative"},
      {"/etc/hostname", false, "system file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    shell::Reply r = call("plugin:fs|read_text_file", {{"path", c.path}});
    EXPECT_EQ(r.ok, c.allowed) << r.value;
    if (!c.allowed) {
      // The message repeats the path as the page sent it, not a resolved form, so a link's target
      // is not revealed to the page.
      EXPECT_EQ(r.value, "forbidden path: " + c.path);
    }
  }
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (home_.appData() / "exports" / "a.xml").string()}}).value,
            "<xml/>");
}

}  // namespace
}  // namespace corvanite::desktop

namespace corvanite::desktop {
namespace {

// The page's dialog and opener requests, as the native side receives them.
class PageServicesTest : public ::testing::Test {
 protected:
  // The window services are replaced by fakes that record the request and reply at once. The
  // actions have to be filled before PageCommands is created, which is why it sits behind a
  // pointer and is made last.
  PageServicesTest() {
    WindowActions actions;
    actions.fileDialog = [this](const FileDialogRequest& r, shell::ReplyFn reply) {
      files.push_back(r);
      reply({true, "/picked"});
    };
    actions.messageDialog = [this](const MessageRequest& r, shell::ReplyFn reply) {
      messages.push_back(r);
      reply({true, true});
    };
    actions.openUrl = [this](const std::string& url) {
      opened.push_back(url);
      return std::string();
    };
    actions.revealItem = [this](const std::string& path, std::function<void(const std::string&)> done) {
      opened.push_back("reveal " + path);
      // An empty text means the item was shown; other text is the reason it was not. Paths
      // containing "nowhere" play the failing case.
      done(path.find("nowhere") != std::string::npos ? "no file manager" : "");
    };
    commands = std::make_unique<PageCommands>(context, shell, actions);
  }
  // The result is returned as soon as invoke() comes back, without waiting. That works because the
  // fakes reply during the call; a later reply would write to a local that is gone.
  shell::Reply call(const std::string& name, const Json& args) {
    shell::Reply out;
    commands->invoke(name, args, [&](shell::Reply r) { out = std::move(r); });
    return out;
  }
  GeneratedContext context = generateContext(embeddedAssets());
  shell::ShellCommands shell{shell::ShellLocations{}, [](const std::string&, const Json&) {}};
  std::unique_ptr<PageCommands> commands;
  std::vector<FileDialogRequest> files;
  std::vector<MessageRequest> messages;
  std::vector<std::string> opened;
};

TEST_F(PageServicesTest, DialogsGetWhatThePageAskedFor) {
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"title", "Add"}, {"directory", true}, {"multiple", true}}}}).value,
            "/picked");
  // The request asks for a directory although it is a save dialog, so that the check below can
  // show the flag is dropped.
  EXPECT_EQ(call("plugin:dialog|save",
                 {{"options", {{"title", "Save"}, {"defaultPath", "/x/day 1.xml"}, {"directory", true},
                               {"filters", Json::array({{{"name", "XML"}, {"extensions", {"xml"}}}})}}}})
                .value,
            "/picked");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].save);
  EXPECT_TRUE(files[0].directory);
  EXPECT_TRUE(files[0].multiple);
  EXPECT_EQ(files[0].title, "Add");
  EXPECT_TRUE(files[1].save);
  EXPECT_FALSE(files[1].directory) << "a save dialog never picks a folder";
  EXPECT_EQ(files[1].defaultPath, "/x/day 1.xml");
  ASSERT_EQ(files[1].filters.size(), 1u);
  EXPECT_EQ(files[1].filters[0].second, std::vector<std::string>{"xml"});

  EXPECT_EQ(call("plugin:dialog|message",
                 {{"message", "Replace?"}, {"title", "T"}, {"kind", "warning"}, {"buttons", {{"ok", "Yes"}, {"cancel", "No"}}}})
                .value,
            true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, "warning");
  EXPECT_EQ(messages[0].okLabel, "Yes");
  EXPECT_EQ(messages[0].cancelLabel, "No");
  // Without a message text the request is refused before a dialog is shown, so the count of
  // recorded messages stays at 1.
  shell::Reply bad = call("plugin:dialog|message", {{"title", "no message"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(PageServicesTest, OpenerKeepsToItsScope) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {{"https://corvanite.app/help", true}, {"http://example.com", true},
                        {"mailto:support@corvanite.app", true}, {"tel:+972", true},
                        {"file:///etc/passwd", false},         {"javascript:alert(1)", false},
                        {"https://", false},                    {"smb://host/share", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    shell::Reply r = call("plugin:opener|open_url", {{"url", c.url}});
    EXPECT_EQ(r.ok, c.allowed) << r.value;
    if (!c.allowed) {
      EXPECT_EQ(r.value, std::string("forbidden url: ") + c.url);
    }
  }
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"paths", {"/media/a.xml"}}}).ok);
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {"relative.xml"}}}).value,
            "not an absolute path: relative.xml");
  // A reveal nothing could show is refused with the reason, so the page can say where the file is.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {"/nowhere/a.xml", "/media/b.xml"}}}).value,
            "no file manager");
  // The full record, in call order. Refused addresses and the relative path are absent, so they
  // never reached the window services. /media/b.xml is present, so a failed reveal does not stop
  // the paths after it, though its error is still the answer.
  const std::vector<std::string> expected = {"https://corvanite.app/help", "http://example.com",
                                             "mailto:support@corvanite.app", "tel:+972", "reveal /media/a.xml",
                                             "reveal /nowhere/a.xml", "reveal /media/b.xml"};
  EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace corvanite::desktop
