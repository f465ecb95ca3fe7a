/*
 * Opens a path with the desktop's default handler through QDesktopServices, as a file URL.
 */
#include "platform/desktop/open/open_url.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/qt/file_urls.h"

namespace calvoro::desktop {

bool openPath(const std::filesystem::path& path) {
    return QDesktopServices::openUrl(qtpaths::fileURL(path));
}

}  // namespace calvoro::desktop
