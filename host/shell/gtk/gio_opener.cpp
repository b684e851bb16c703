/*
 * Opens links with the desktop's default handler and shows files in the file manager. Launches are
 * asynchronous: success means that the request was handed over, and a later failure appears only
 * on stderr through launchDone. revealFile first asks the file manager over D-Bus to select the
 * file and falls back to opening its folder.
 */
#include "shell/gtk/gio_opener.h"

#include <gio/gio.h>

#include <cstdio>
#include <filesystem>

namespace korvane::shell::gtk {
namespace {

void launchDone(GObject*, GAsyncResult* result, gpointer data) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &err)) {
    std::fprintf(stderr, "[opener] no handler took the link: %s\n",
                 err ? err->message : "unknown error");
    g_clear_error(&err);
  }
  // Frees the URI string that revealFile hands over; openUrl passes null, which g_free accepts.
  g_free(data);
}

}  // namespace

Result<Json> GioOpener::openUrl(const std::string& url) {
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launchDone, nullptr);
  return Json(nullptr);
}

Result<Json> GioOpener::revealFile(const std::string& path) {
  GError* err = nullptr;
  // Fails for a relative path, since a file URI needs an absolute one.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (uri == nullptr) {
    std::string msg = err ? err->message : "invalid path";
    g_clear_error(&err);
    return fail(msg);
  }
  // The file manager's own interface selects the file; without one, open the folder.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    // Blocks the caller for up to 3000 ms. A null reply, whether from an error or a time-out,
    // leads to the folder fallback below.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (reply != nullptr) {
      shown = true;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (!shown) {
    const auto folder = std::filesystem::path(path).parent_path().string();
    gchar* folderUri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (folderUri == nullptr) return fail("could not reveal " + path);
    // folderUri is also the callback's data: launchDone frees it, so it must not be freed here.
    g_app_info_launch_default_for_uri_async(folderUri, nullptr, nullptr, launchDone, folderUri);
  }
  return Json(nullptr);
}

}  // namespace korvane::shell::gtk
