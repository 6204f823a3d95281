// The reference of the start-up benchmark (startup_bench.mjs): the least a WebKitGTK program does to show a page,
// a window of the program's size with one web view, nothing else. It loads the page given,
// and once loaded prints when its navigation started and when its first contentful paint
// happened (both on the wall clock, in ms),
// then stays up for the seconds given so its memory can be read, and exits.
//   bare_window URL SECONDS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>

static const char* kPaintScript =
    "const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
    "return p ? { origin: performance.timeOrigin, paint: performance.timeOrigin + p.startTime } : null;";

static gboolean quit(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_paint(GObject* view, GAsyncResult* res, gpointer data) {
  GError* err = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
  char* json = value ? jsc_value_to_json(value, 0) : NULL;
  printf("NK_BARE_PAINT %s\n", json ? json : "null");
  fflush(stdout);
  g_free(json);
  if (value) g_object_unref(value);
  if (err) g_error_free(err);
  g_timeout_add_seconds(GPOINTER_TO_UINT(data), quit, NULL);
}

static gboolean ask_paint(gpointer view) {
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), kPaintScript, -1, NULL, NULL, NULL, NULL,
                                                 on_paint, g_object_get_data(G_OBJECT(view), "stay"));
  return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  // A paint may come just after the load ends: ask a moment later.
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(500, ask_paint, view);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare_window URL SECONDS\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1300, 850);
  GtkWidget* view = webkit_web_view_new();
  g_object_set_data(G_OBJECT(view), "stay", GUINT_TO_POINTER((guint)atoi(argv[2])));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
