#include "desktop/window/desktop-app.h"

#include <algorithm>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "desktop/config/generated-context.h"
#include "desktop/common/identity.h"
#include "desktop/shell/app-data.h"
#include "desktop/shell/commands.h"
#include "desktop/shell/housekeeping.h"
#include "desktop/window/asset-scheme.h"
#include "desktop/window/command-channel.h"
#include "desktop/window/file-drop.h"
#include "desktop/window/host-facts.h"
#include "desktop/window/media-picker.h"
#include "desktop/window/native-dialogs.h"
#include "desktop/window/navigation-policy.h"
#include "desktop/window/page-commands.h"
#include "desktop/window/system-opener.h"
#include "desktop/window/ui-queue.h"
#include "desktop/window/view-settings.h"
#include "desktop/update/updater.h"

namespace corvanite::desktop {
namespace {

struct ContextJob {
  std::optional<GeneratedContext> context;
  bool failed = false;
  bool injectFailure = false;
};

void* contextThreadBody(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    if (job->injectFailure) throw std::runtime_error("injected");
    job->context = generateContext(embeddedAssets());
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
GeneratedContext buildContext(bool injectFailure) {
  ContextJob job;
  job.injectFailure = injectFailure;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attr, contextThreadBody, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("corvanite: the built-in configuration failed during its creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

struct App {
  GeneratedContext config;
  std::unique_ptr<UiQueue> queue;
  std::unique_ptr<shell::ShellCommands> shell;
  std::unique_ptr<PageCommands> commands;
  std::unique_ptr<CommandChannel> channel;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  const DesktopTestHooks* hooks = nullptr;
  bool hooksStarted = false;
  bool restart = false;
  std::unique_ptr<update::Updater> updater;
};

void quit(App& app) {
  if (app.window != nullptr) {
    GtkWidget* window = app.window;
    app.window = nullptr;
    gtk_widget_destroy(window);
  }
}

// TRUE keeps the window: a question is open, or has just been asked.
gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer data) {
  static bool asking = false;
  auto* app = static_cast<App*>(data);
  const auto question = app->shell->closeQuestion();
  if (!question) return FALSE;
  if (asking) return TRUE;
  asking = true;
  MessageRequest request;
  request.title = question->title;
  request.message = question->body;
  request.kind = "warning";
  request.okLabel = question->yes;
  request.cancelLabel = question->no;
  showMessageDialog(GTK_WINDOW(window), request, [app, window](const shell::Reply& reply) {
    asking = false;
    if (reply.ok && reply.value == Json(true) && app->window == window) gtk_widget_destroy(window);
  });
  return TRUE;
}

void onScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* app = static_cast<App*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr && app->restart) {
    // The page went with the window on a restart the script asked for: the
    // restarted program's run of the script answers, not this cut-short one.
    if (error != nullptr) g_error_free(error);
    return;
  }
  if (value == nullptr) {
    std::cout << "{\"scriptError\":" << toJsonText(Json(error != nullptr ? error->message : "?")) << "}\n";
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::cout << (json != nullptr ? json : "null") << "\n";
    g_free(json);
    g_object_unref(value);
  }
  std::cout.flush();
  quit(*app);
}

// Plays the test's steps on whichever file dialog is open (the media picker,
// or the save and folder dialogs), through the dialog's own widgets, one step
// every 500 ms; a step waits while no dialog is open.
struct DialogDrive {
  std::vector<std::string> steps;
  std::size_t next = 0;
  int waited = 0;                  // steps of 500 ms a "select" has waited for its rows
  std::vector<std::string> picks;  // selected since the last "unselect", in order
  // A dialog whose button "press" clicked, held until it is gone: a save
  // chooser checks the name in the background before it answers, and a step
  // played meanwhile would land on it instead of the next dialog.
  GtkWidget* closing = nullptr;
  int closingTicks = 0;  // steps of 500 ms the pressed dialog has stayed open
  int closingResponse = GTK_RESPONSE_CANCEL;
  // The folder a "folder" step asked for: the chooser changes folder in the
  // background, and a step played before it has would act on the old one.
  std::string folder;
  int folderTicks = 0;
};

bool showsFolder(GtkFileChooser* chooser, const std::string& folder) {
  gchar* current = gtk_file_chooser_get_current_folder(chooser);
  std::error_code ec;
  const bool same = current != nullptr && (folder == current || std::filesystem::equivalent(folder, current, ec));
  g_free(current);
  return same;
}

// A chooser lists a folder in the background; on a loaded machine that takes
// a while, and a name selected before its row is listed can be lost.
constexpr int kSelectWaitSteps = 240;

void findFileDialog(GtkWidget*& found) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
}

void findTreeViews(GtkWidget* widget, gpointer data) {
  if (GTK_IS_TREE_VIEW(widget)) static_cast<std::vector<GtkWidget*>*>(data)->push_back(widget);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), findTreeViews, data);
}

// Adds `path` to the selection of the chooser's file list, as a ctrl-click
// on its row would; the chooser's own select call replaces the selection.
bool selectRow(GtkWidget* dialog, const std::string& path, bool select = true) {
  std::vector<GtkWidget*> views;
  findTreeViews(dialog, &views);
  for (GtkWidget* view : views) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    int column = -1;
    for (int c = 0; model != nullptr && c < gtk_tree_model_get_n_columns(model) && column < 0; ++c) {
      if (g_type_is_a(gtk_tree_model_get_column_type(model, c), G_TYPE_FILE)) column = c;
    }
    if (column < 0) continue;
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
      GFile* file = nullptr;
      gtk_tree_model_get(model, &iter, column, &file, -1);
      gchar* rowPath = file != nullptr ? g_file_get_path(file) : nullptr;
      const bool match = rowPath != nullptr && path == rowPath;
      g_free(rowPath);
      if (file != nullptr) g_object_unref(file);
      if (match) {
        if (select) gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &iter);
        return true;
      }
    }
  }
  return false;
}

gboolean dialogStep(gpointer data) {
  auto* drive = static_cast<DialogDrive*>(data);
  if (drive->next >= drive->steps.size()) {
    delete drive;
    return G_SOURCE_REMOVE;
  }
  if (drive->closing != nullptr) {
    if (gtk_widget_get_visible(drive->closing)) {
      // A chooser still busy with an earlier check can drop a click; pressing
      // again is safe, as it answers once. Every 10 s, said on stderr.
      if (++drive->closingTicks % 20 == 0) {
        const std::string& pressed = drive->steps[drive->next - 1];
        std::fprintf(stderr, "dialog step: %s again, the dialog is still open\n", pressed.c_str());
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(drive->closing), drive->closingResponse)) {
          gtk_button_clicked(GTK_BUTTON(button));
        }
      }
      return G_SOURCE_CONTINUE;
    }
    g_object_unref(drive->closing);
    drive->closing = nullptr;
    drive->closingTicks = 0;
  }
  GtkWidget* dialog = nullptr;
  findFileDialog(dialog);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  if (!drive->folder.empty()) {
    if (!showsFolder(GTK_FILE_CHOOSER(dialog), drive->folder)) {
      if (++drive->folderTicks % 20 == 0) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), drive->folder.c_str());
      return G_SOURCE_CONTINUE;
    }
    drive->folder.clear();
    drive->folderTicks = 0;
  }
  const std::string& step = drive->steps[drive->next++];
  // Each step as it is played, so a test that waits in vain shows where.
  std::fprintf(stderr, "dialog step: %s (dialog \"%s\")\n", step.c_str(),
               gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "");
  const std::size_t space = step.find(' ');
  const std::string verb = step.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : step.substr(space + 1);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (verb == "folder") {
    gtk_file_chooser_set_current_folder(chooser, arg.c_str());
    drive->folder = arg;
  } else if (verb == "name") {
    gtk_file_chooser_set_current_name(chooser, arg.c_str());
  } else if (verb == "unselect") {
    drive->picks.clear();
    gtk_file_chooser_unselect_all(chooser);
  } else if (verb == "select") {
    // Once every pick is listed, the selection is made again from the picks
    // alone: a chooser that finishes listing may bring back its last selection.
    drive->picks.push_back(arg);
    const bool listed = std::all_of(drive->picks.begin(), drive->picks.end(),
                                    [&](const std::string& p) { return selectRow(dialog, p, false); });
    if (listed || drive->waited + 1 >= kSelectWaitSteps) {
      drive->waited = 0;
      gtk_file_chooser_unselect_all(chooser);
      for (const std::string& p : drive->picks) {
        if (!selectRow(dialog, p)) gtk_file_chooser_select_filename(chooser, p.c_str());
      }
    } else {
      ++drive->waited;
      drive->picks.pop_back();
      --drive->next;  // again on the next step, once the folder is listed
    }
  } else if (verb == "shot") {
    // The whole screen as it is now, dialog and window together.
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    if (shot != nullptr) {
      gdk_pixbuf_save(shot, arg.c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
    }
  } else if (verb == "press" || verb == "poke") {
    const int response = arg == "take"   ? kPickerTakeSelection
                         : arg == "open" ? GTK_RESPONSE_ACCEPT
                                         : GTK_RESPONSE_CANCEL;
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    // A poke is a press with nothing selected: a folder that finishes listing
    // between an "unselect" and the poke may have selected its first row.
    if (verb == "poke") gtk_file_chooser_unselect_all(chooser);
    if (button != nullptr) {
      if (verb == "press") {
        drive->closing = GTK_WIDGET(g_object_ref(dialog));
        drive->closingResponse = response;
      }
      gtk_button_clicked(GTK_BUTTON(button));
    }
  }
  return G_SOURCE_CONTINUE;
}

// The test drop goes in once the page listens for drops (from its first
// effect on, which a loaded machine may run long after the first paint): a
// drop before that would be lost, as a real one is before the window shows.
gboolean pollDropReady(gpointer data);

void deliverTestDrop(App& app) {
  UiQueue* queue = app.queue.get();
  deliverDrop([queue](const std::string& e, const Json& p) { queue->postEvent(e, p); }, app.hooks->dropUriList,
              40, 40);
}

void onDropReadyChecked(GObject* source, GAsyncResult* result, gpointer data) {
  auto* app = static_cast<App*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool drawn = value != nullptr && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (!drawn) {
    g_timeout_add(250, pollDropReady, app);
    return;
  }
  deliverTestDrop(*app);
}

gboolean pollDropReady(gpointer data) {
  auto* app = static_cast<App*>(data);
  // The window interface mounts into #root; a page without that root (the
  // built-in check page) is ready at once.
  static const char kDrawn[] =
      "!document.getElementById('root') || "
      "(document.querySelector('[data-phase]') !== null && window.__corvanite_listening('drag-drop'))";
  webkit_web_view_evaluate_javascript(app->view, kDrawn, -1, nullptr, nullptr, nullptr, onDropReadyChecked, app);
  return G_SOURCE_REMOVE;
}

// A second window, titled "Corvanite drag source", placed beside the main
// one: dragging from it offers `uriList` as text/uri-list, as a file manager does.
// Each drag's end, dropped or not, retitles it "Corvanite drag source, drag N
// ended", so a test driving the mouse knows when a try is over.
void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  gchar** uris = g_uri_list_extract_uris(static_cast<const std::string*>(data)->c_str());
  gtk_selection_data_set_uris(selection, uris);
  g_strfreev(uris);
}

void onDragEnd(GtkWidget* box, GdkDragContext*, gpointer) {
  static int ended = 0;
  const std::string title = "Corvanite drag source, drag " + std::to_string(++ended) + " ended";
  gtk_window_set_title(GTK_WINDOW(gtk_widget_get_toplevel(box)), title.c_str());
}

void openDragSource(const std::string& uriList) {
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(source), "Corvanite drag source");
  gtk_window_set_default_size(GTK_WINDOW(source), 240, 120);
  gtk_window_move(GTK_WINDOW(source), 1320, 860);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(source), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(onDragDataGet), new std::string(uriList));
  g_signal_connect(box, "drag-end", G_CALLBACK(onDragEnd), nullptr);
  gtk_widget_show_all(source);
}

void startTestHooks(App& app) {
  if (app.hooks == nullptr || app.hooksStarted || app.hooks->script.empty()) return;
  app.hooksStarted = true;
  if (!app.hooks->dialogSteps.empty()) {
    auto* drive = new DialogDrive;
    drive->steps = app.hooks->dialogSteps;
    g_timeout_add(500, dialogStep, drive);
  }
  webkit_web_view_call_async_javascript_function(app.view, app.hooks->script.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, onScriptDone, &app);
  if (!app.hooks->dropUriList.empty()) g_timeout_add(250, pollDropReady, &app);
  if (!app.hooks->dragSourceUriList.empty()) openDragSource(app.hooks->dragSourceUriList);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) startTestHooks(*static_cast<App*>(data));
}

WebKitWebContext* makeWebContext(const shell::PathOrError& appData) {
  // Local storage and the rest of the website data live in the application
  // data folder, so the window's settings survive a restart. Without that
  // folder the window still opens, keeping them for this run only.
  WebKitWebsiteDataManager* manager = nullptr;
  if (appData.ok()) {
    const std::string data = (appData.path / "webview" / "data").string();
    const std::string cache = (appData.path / "webview" / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

std::string programPath() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  return exe.empty() ? "/proc/self/exe" : exe;
}

update::UpdaterSettings updaterSettings(const GeneratedContext& config, const DesktopTestHooks* hooks) {
  update::UpdaterSettings settings;
  const Json& updater = config.pluginSettings["updater"];
  if (updater.contains("endpoints") && updater["endpoints"].is_array() && !updater["endpoints"].empty()) {
    settings.feedUrl = updater["endpoints"][0].get<std::string>();
  }
  settings.pubkey = updater.value("pubkey", std::string());
  settings.currentVersion = config.version;
  settings.installDir = std::filesystem::path(programPath()).parent_path();
  if (hooks != nullptr && !hooks->updateFeed.empty()) settings.feedUrl = hooks->updateFeed;
  if (hooks != nullptr && !hooks->updatePubkey.empty()) settings.pubkey = hooks->updatePubkey;
  if (hooks != nullptr) settings.caFile = hooks->updateCaFile;
  return settings;
}

// Starts this program again in place of the current process, with its own arguments.
void restartProgram() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program's file by name: an installed update has replaced it, and
  // /proc/self/exe would still start the old one.
  std::string exe = programPath();
  ::execv(exe.c_str(), argv.data());
  std::perror("corvanite: restart failed");
}

}  // namespace

int runDesktopApp(const DesktopTestHooks* hooks) {
  static App app;  // lives until the process ends: runner threads may still reply
  app.hooks = hooks;
  app.config = buildContext(hooks != nullptr && hooks->failConfiguration);

  // The window's class is the program's name, as the installed menu entry names it.
  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(app.config.productName.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while running Corvanite: cannot open the display\n", stderr);
    return 1;
  }
  shell::setupDesktopApp();
  // Without a data folder the program still starts; the commands that need it
  // answer with its error.
  shell::PathOrError appData = shell::appDataRoot();
  if (!appData.ok()) std::fprintf(stderr, "corvanite: %s\n", appData.error.c_str());

  const WindowConfig& w = app.config.window;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", w.darkTheme, nullptr);

  WebKitWebContext* context = makeWebContext(appData);
  registerAssetScheme(context, app.config);
  WebKitUserContentManager* content = webkit_user_content_manager_new();

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(app.window);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.minWidth;
  hints.min_height = w.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_role(window, w.label.c_str());
  // The program's own icon beside it (as installed), else the theme's icon of that name.
  const std::string icon = (std::filesystem::path(programPath()).parent_path() / "icons" / "128x128.png").string();
  if (!gtk_window_set_icon_from_file(window, icon.c_str(), nullptr)) {
    gtk_window_set_icon_name(window, std::string(kPackageName).c_str());
  }

  WindowActions actions;
  actions.setTitle = [](const std::string& title) {
    if (app.window != nullptr) gtk_window_set_title(GTK_WINDOW(app.window), title.c_str());
  };
  actions.toggleMaximize = [] {
    if (app.window == nullptr) return;
    if (gtk_window_is_maximized(GTK_WINDOW(app.window))) {
      gtk_window_unmaximize(GTK_WINDOW(app.window));
    } else {
      gtk_window_maximize(GTK_WINDOW(app.window));
    }
  };
  actions.startDragging = [] {
    if (app.window == nullptr) return;
    GdkDisplay* display = gtk_widget_get_display(app.window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(app.window), 1, x, y, GDK_CURRENT_TIME);
  };
  actions.exit = [] { quit(app); };
  actions.restart = [] {
    app.restart = true;
    quit(app);
  };
  actions.fileDialog = [](const FileDialogRequest& request, shell::ReplyFn reply) {
    showFileDialog(app.window != nullptr ? GTK_WINDOW(app.window) : nullptr, request, std::move(reply));
  };
  actions.messageDialog = [](const MessageRequest& request, shell::ReplyFn reply) {
    showMessageDialog(app.window != nullptr ? GTK_WINDOW(app.window) : nullptr, request, std::move(reply));
  };
  actions.openUrl = openUrl;
  shell::MediaPickerFn picker = [](const std::string& title, shell::ReplyFn reply) {
    showMediaPicker(app.window != nullptr ? GTK_WINDOW(app.window) : nullptr, title, std::move(reply));
  };
  actions.revealItem = revealItem;

  app.queue = std::make_unique<UiQueue>(
      [](const std::string& batch) { CommandChannel::deliver(app.view, batch); });
  UiQueue* queue = app.queue.get();
  app.shell = std::make_unique<shell::ShellCommands>(
      shell::currentLocations(),
      [queue](const std::string& event, const Json& payload) { queue->postEvent(event, payload); });
  app.shell->setMediaPicker(std::move(picker));
  app.updater = std::make_unique<update::Updater>(updaterSettings(app.config, hooks));
  actions.checkUpdate = [](shell::ReplyFn reply) {
    std::thread([reply = std::move(reply)] {
      Expected<Json> found = app.updater->check();
      reply(found ? shell::Reply{true, *found}
                  : shell::Reply{false, found.failure().code + ": " + found.failure().detail});
    }).detach();
  };
  actions.installUpdate = [queue](shell::ReplyFn reply) {
    std::thread([queue, reply = std::move(reply)] {
      auto tell = [queue](Json payload) { queue->postEvent("update-progress", payload); };
      update::DownloadEvents events;
      events.started = [&](std::uint64_t length) {
        tell({{"event", "Started"}, {"contentLength", length}});
      };
      events.progress = [&](std::uint64_t chunk) {
        tell({{"event", "Progress"}, {"chunkLength", chunk}});
      };
      events.finished = [&] { tell({{"event", "Finished"}}); };
      const std::string error = app.updater->downloadAndInstall(events);
      reply(error.empty() ? shell::Reply{true, nullptr} : shell::Reply{false, error});
    }).detach();
  };
  app.commands = std::make_unique<PageCommands>(app.config, *app.shell, actions);
  app.channel = std::make_unique<CommandChannel>(content, *app.commands, *queue, app.config.reportUrl);

  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
  app.channel->attach(app.view);
  applyViewSettings(webkit_web_view_get_settings(app.view));
  installNavigationPolicy(app.view);
  installHostFacts(content, app.window, app.view);
  if (w.dragDropEnabled) {
    installFileDrop(app.view,
                    [queue](const std::string& e, const Json& p) { queue->postEvent(e, p); });
  }
  g_signal_connect(app.view, "load-changed", G_CALLBACK(onLoadChanged), &app);

  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  // Closing during a sync asks first, in the page's words; the page sets the question while one runs.
  g_signal_connect(app.window, "delete-event", G_CALLBACK(onDeleteEvent), &app);
  g_signal_connect(app.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     app.window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  webkit_web_view_load_uri(app.view, kStartUrl);
  gtk_widget_show_all(app.window);
  gtk_main();

  // Exit: kill every engine still running, one tree after another.
  app.shell->exitAll();
  // Let the web processes write their data (local storage) before we go.
  g_object_unref(content);
  g_object_unref(context);
  std::fflush(nullptr);
  if (app.restart) restartProgram();
  std::_Exit(0);
}

}  // namespace corvanite::desktop
