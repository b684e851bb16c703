/*
 * Loads the application's logo from the embedded assets and uses it twice: decoded as the default
 * window icon, and written unchanged to a file for the tray. The two uses are independent, so a
 * picture that cannot be decoded still reaches the tray's file. Problems are logged, and an empty
 * path tells the caller that there is no tray file.
 */
#include "shell/gtk/app_icon.h"

#include <gtk/gtk.h>

#include <fstream>
#include <system_error>

#include "app/log.h"
#include "shell/assets.h"

namespace korvane::shell::gtk {
namespace {

constexpr const char* kIconAsset = "varnel_logo.png";
constexpr const char* kTrayIconFile = "korvane-tray.png";

void setDefaultWindowIcon(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // Closing also reports errors, such as a picture that ends too early, so both calls must succeed
  // before the pixbuf is used.
  const bool loaded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE &&
                      gdk_pixbuf_loader_close(loader, &error) != FALSE;
  if (loaded) {
    // The pixbuf belongs to the loader; GTK takes its own reference, so releasing the loader below
    // does not take the icon away.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_default_icon(pixbuf);
  } else {
    log::warn("icon", std::string("cannot read the application icon: ") +
                          (error != nullptr ? error->message : "unknown error"));
    // A loader must be closed before its last reference goes; a further error is of no interest
    // here.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
}

bool sameBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened counts as different, which leads to a fresh write.
  if (!in) return false;
  Bytes existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return existing == bytes;
}

// Written beside and renamed over, so the tray never reads half a file.
std::string writeTrayCopy(const Bytes& png, const std::filesystem::path& folder) {
  const std::filesystem::path target = folder / kTrayIconFile;
  // An unchanged icon is not written again on later starts.
  if (sameBytes(target, png)) return target.string();
  std::error_code ec;
  // A failure here is not looked at because the write below then fails and is reported.
  std::filesystem::create_directories(folder, ec);
  // In the same folder as the target, so the rename stays within one file system.
  const std::filesystem::path partial = folder / (std::string(kTrayIconFile) + ".partial");
  {
    // The enclosing block ends the stream's life, so the file is flushed and closed before it is
    // renamed.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) {
      log::warn("icon", "cannot write the tray icon into " + folder.string());
      return {};
    }
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    log::warn("icon", "cannot write the tray icon: " + ec.message());
    std::filesystem::remove(partial, ec);
    return {};
  }
  return target.string();
}

}  // namespace

std::string installApplicationIcon(AssetStore& assets, const std::filesystem::path& folder) {
  auto icon = assets.load(kIconAsset);
  if (!icon || icon.value().body == nullptr || icon.value().body->empty()) {
    log::warn("icon", "the UI build carries no application icon");
    return {};
  }
  const Bytes& png = *icon.value().body;
  setDefaultWindowIcon(png);
  return writeTrayCopy(png, folder);
}

}  // namespace korvane::shell::gtk
