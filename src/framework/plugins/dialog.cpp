// File dialogs (the desktop's own chooser through GtkFileChooserNative, which
// also works inside a portal sandbox) and the clipboard.
#include "framework/plugins/common.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

namespace nk::fw::plugins {

namespace {

using detail::Refusal;

// Pages may read back only the files the user picked in a dialog of this run, never a path
// a page names on its own.
constexpr std::uint64_t kMaxChosenRead = 64ull * 1024 * 1024;

// Paths are added and never removed, so a pick stays readable until the process ends. The
// transparent comparator std::less<> lets was_chosen look up a string_view without building a
// std::string first.
struct Chosen {
  std::mutex mu;
  std::set<std::string, std::less<>> paths;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once. The mutex inside guards the later accesses.
Chosen& chosen() {
  static Chosen c;
  return c;
}

// Takes the very value that answers the page: a string, an array of strings, or null when nothing
// was picked. Null falls through to keep, which ignores whatever is not a string, so a cancelled
// dialog adds nothing.
void remember_chosen(const Json& result) {
  std::lock_guard lock(chosen().mu);
  auto keep = [](const Json& p) {
    if (p.is_string()) chosen().paths.insert(p.get<std::string>());
  };
  if (result.is_array())
    for (const Json& p : result) keep(p);
  else
    keep(result);
}

// Compares the text exactly, with no normalising: after a pick of "/a/x", asking for "/a/./x" is
// refused. The page has to send the path back as it received it.
bool was_chosen(std::string_view path) {
  std::lock_guard lock(chosen().mu);
  return chosen().paths.find(path) != chosen().paths.end();
}

void read_chosen(const InvocationPtr& inv) {
  std::string path = detail::require_string(inv->args(), "path");
  // Checked before the task is spawned, so a path that was not picked never reaches the file
  // system here.
  if (!was_chosen(path)) throw Refusal(errors::kNotChosen);
  detail::spawn_task(inv, [inv, path]() -> boost::asio::awaitable<void> {
    // Holds path by reference, so this closure must not outlive the one around it. The co_await
    // below waits for the read to finish.
    auto read = [&path]() -> std::string {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw Refusal(errors::file_failed(errors::kCannotOpen, path, "no such file or not readable"));
      std::string bytes;
      char buf[1 << 16];
      // The last, short chunk makes read() fail while gcount() is still positive, hence the second
      // condition. A file of 70000 bytes gives 65536, then 4464 with the stream failed, then 0,
      // which ends the loop.
      while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        // Tested after each append, so memory exceeds the limit by one 64 KiB chunk at most. A
        // file of exactly 64 MiB still passes.
        if (bytes.size() > kMaxChosenRead) throw Refusal(errors::chosen_too_large(kMaxChosenRead));
      }
      return bytes;
    };
    std::string bytes = co_await inv->app().runtime().blocking(std::move(read));
    // Bytes, not text: the page decodes them, so a file that is not UTF-8 still arrives.
    inv->resolve(Json{{"data", detail::base64_encode(bytes)}, {"size", bytes.size()}});
  });
}

// State carried through the signal's untyped pointer from open_dialog to on_response, which frees
// it. It keeps the invocation at hand until the user has answered.
struct OpenDialog {
  InvocationPtr inv;
  GtkFileChooserNative* chooser;
  bool multiple;
};

// Takes ownership of the OpenDialog, so it may run only once for each dialog. Any response but
// ACCEPT leaves the result null, which the page receives as a normal answer and not as a
// rejection.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> d(static_cast<OpenDialog*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* it = files; it; it = it->next) {
      char* path = g_file_get_path(G_FILE(it->data));
      // A chosen item without a local path yields null here and is skipped. g_free accepts null.
      if (path) paths.push_back(path);
      g_free(path);
    }
    // The caller owns both the list and a reference to each file in it, so both are released.
    g_slist_free_full(files, g_object_unref);
    // The shape follows the request, not the number of picks: with multiple set, one file still
    // arrives as a list of one. Without it the answer is a bare string, or null if no pick had a
    // local path.
    if (d->multiple) result = std::move(paths);
    else if (!paths.empty()) result = paths[0];
  }
  // Must come before resolve: the page may call read_chosen as soon as it has the answer, and the
  // next line moves the result away.
  remember_chosen(result);
  d->inv->resolve(std::move(result));
  // Drops the reference that gtk_file_chooser_native_new gave to open_dialog. A native chooser is
  // no widget, so no window hierarchy would release it.
  g_object_unref(d->chooser);
}

// Reads and checks the arguments first, then hands the GTK work to on_main. A malformed filter
// list is therefore refused before a dialog appears.
void open_dialog(const InvocationPtr& inv) {
  const Json* o = detail::arg(inv->args(), "options");
  // Options may sit under "options" or directly among the arguments; anything but an object under
  // that key falls back to the latter.
  const Json& options = o && o->is_object() ? *o : inv->args();
  bool directory = detail::opt_bool(options, "directory").value_or(false);
  bool multiple = detail::opt_bool(options, "multiple").value_or(false);
  std::string title = detail::opt_string(options, "title").value_or(directory ? "Select Folder" : "Open File");
  auto default_path = detail::opt_string(options, "defaultPath");

  struct Filter {
    std::string name;
    std::vector<std::string> patterns;
  };
  std::vector<Filter> filters;
  if (const Json* f = detail::arg(options, "filters")) {
    if (!f->is_array()) throw Refusal(errors::kFiltersNotList);
    for (const Json& item : *f) {
      Filter filter;
      filter.name = detail::opt_string(item, "name").value_or("");
      if (const Json* ext = detail::arg(item, "extensions"); ext && ext->is_array()) {
        for (const Json& e : *ext) {
          if (!e.is_string()) continue;
          std::string x = e.get<std::string>();
          // GTK wants glob patterns, while pages send bare extensions: "png" becomes "*.png", and
          // "*" stays as it is to match every name.
          filter.patterns.push_back(x == "*" ? "*" : "*." + x);
        }
      }
      filters.push_back(std::move(filter));
    }
  }

  // Tests cannot drive the desktop's chooser: a test switch names the file the user
  // would have picked, and the answer takes the same road as a real choice.
  if (const std::string& pick = test_switches().dialog_pick; !pick.empty()) {
    // Gives the same two shapes as on_response, a list of one or a bare string.
    Json result = multiple ? Json::array({pick}) : Json(pick);
    remember_chosen(result);
    inv->resolve(std::move(result));
    return;
  }

  // Captures copies, so the closure does not depend on this call's locals.
  detail::on_main(inv, [inv, directory, multiple, title, default_path, filters] {
    GtkWindow* parent = nullptr;
    // Without a window of that label the parent stays null, which GTK accepts: the dialog then
    // belongs to no window.
    if (Window* w = inv->app().window(inv->window_label())) parent = w->gtk_window();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    gtk_file_chooser_set_local_only(fc, TRUE);
    // A default path that is a folder is opened as the current folder. Any other path is handed
    // over as the file to select.
    if (default_path && !default_path->empty()) {
      GFile* file = g_file_new_for_path(default_path->c_str());
      if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY)
        gtk_file_chooser_set_current_folder_file(fc, file, nullptr);
      else
        gtk_file_chooser_set_file(fc, file, nullptr);
      g_object_unref(file);
    }
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& pat : f.patterns) gtk_file_filter_add_pattern(filter, pat.c_str());
      gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    // Ownership passes to the signal handler, since a C callback can carry only a raw pointer.
    auto* pending = new OpenDialog{inv, chooser, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Returns at once. The call stays unanswered until the "response" signal runs on_response,
    // which is why the handler is connected before this.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

// The handler shares ownership of the command table, so the table outlives this function and
// copies of the plugin use the same one.
Plugin dialog() {
  Plugin p;
  p.name = "dialog";
  auto table = std::make_shared<detail::CommandTable>();
  (*table)["open"] = open_dialog;
  (*table)["read_chosen"] = read_chosen;
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  return p;
}

Plugin clipboard() {
  Plugin p;
  p.name = "clipboard-manager";
  auto table = std::make_shared<detail::CommandTable>();
  (*table)["write_text"] = [](const InvocationPtr& inv) {
    std::string text = detail::require_string(inv->args(), "text");
    detail::on_main(inv, [inv, text] {
      GtkClipboard* cb = system_clipboard();
      // GTK copies the text, so the captured string may go away afterwards. The explicit length
      // spares it a search for the terminating NUL.
      gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
      // Lets a clipboard manager keep the text once the program has ended.
      gtk_clipboard_set_can_store(cb, nullptr, 0);
      inv->resolve(nullptr);
    });
  };
  (*table)["read_text"] = [](const InvocationPtr& inv) {
    detail::on_main(inv, [inv] {
      gtk_clipboard_request_text(
          system_clipboard(),
          +[](GtkClipboard*, const gchar* text, gpointer data) {
            // Without captures the lambda converts to a plain C function pointer, so the
            // invocation travels as a heap copy that this unique_ptr frees.
            std::unique_ptr<InvocationPtr> inv(static_cast<InvocationPtr*>(data));
            if (text) (*inv)->resolve(std::string(text));
            else (*inv)->reject(std::string(errors::kClipboardEmpty));
          },
          new InvocationPtr(inv));
    });
  };
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  // Completes the can_store mark set by write_text: at exit the text is handed to a clipboard
  // manager. The display test comes first because there is no clipboard to ask for without a
  // display.
  p.on_run_event = [](App&, RunEvent& ev) {
    if (ev.kind == RunEventKind::Exit && gdk_display_get_default()) gtk_clipboard_store(system_clipboard());
  };
  return p;
}

}  // namespace nk::fw::plugins
