/*
 * Queues a function as a GLib idle source on the default main context; its heap copy lives until
 * the source is removed after one run.
 */
#include "desktop/main_thread.h"

#include <glib.h>

namespace vorda::desktop {

void on_main(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vorda::desktop
