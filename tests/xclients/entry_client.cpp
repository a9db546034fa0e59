// A test's own GTK application: a window with one text entry that holds the focus, for the
// accessibility (AT-SPI) caret lookup.
//
//   entry_client --log PREFIX
//
// When its window is active and the entry focused, PREFIX.events gets the line
// "ready X Y WIDTH HEIGHT PID" (the entry's area on screen); PREFIX.text holds the entry's
// text after every change. It names its window in the root's _NET_ACTIVE_WINDOW, as a window
// manager would.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_prefix = "entry_client";
GtkWidget* g_window = nullptr;
GtkWidget* g_entry = nullptr;

void write_file(const std::string& path, const std::string& text, const char* mode) {
  FILE* f = std::fopen(path.c_str(), mode);
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void on_changed(GtkEditable* editable, gpointer) {
  write_file(g_prefix + ".text", gtk_entry_get_text(GTK_ENTRY(editable)), "wb");
}

gboolean report_when_focused(gpointer) {
  if (!gtk_window_is_active(GTK_WINDOW(g_window))) {
    gtk_window_present(GTK_WINDOW(g_window));
    return G_SOURCE_CONTINUE;
  }
  if (!gtk_widget_has_focus(g_entry)) {
    gtk_widget_grab_focus(g_entry);
    return G_SOURCE_CONTINUE;
  }
  gtk_editable_set_position(GTK_EDITABLE(g_entry), -1);
  GdkWindow* top = gtk_widget_get_window(g_window);
  Display* dpy = GDK_WINDOW_XDISPLAY(top);
  long id = static_cast<long>(GDK_WINDOW_XID(top));
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
  XFlush(dpy);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(g_entry), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(g_entry, &a);
  if (!gtk_widget_get_has_window(g_entry)) {
    ox += a.x;
    oy += a.y;
  }
  char line[128];
  std::snprintf(line, sizeof line, "ready %d %d %d %d %d\n", ox, oy, a.width, a.height, static_cast<int>(getpid()));
  write_file(g_prefix + ".events", line, "ab");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0) g_prefix = argv[i + 1];
  }
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "entry client");
  gtk_window_move(GTK_WINDOW(g_window), 200, 150);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 400, 100);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("dictate here"), FALSE, FALSE, 10);
  g_entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(g_entry), "hello world");
  g_signal_connect(g_entry, "changed", G_CALLBACK(on_changed), nullptr);
  gtk_box_pack_start(GTK_BOX(box), g_entry, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);
  g_timeout_add(50, report_when_focused, nullptr);
  gtk_main();
  return 0;
}
