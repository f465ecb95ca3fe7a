/*
 * Shows an item in the desktop's file manager through the freedesktop FileManager1 D-Bus service
 * on the session bus. The service is used when it is running or can be started on demand.
 * Otherwise the item's parent folder is opened instead.
 */
#include "platform/desktop/open/file_manager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

#include "core/file_url.h"
#include "platform/desktop/open/open_url.h"

namespace calvoro::desktop {

void revealInFileManager(const std::filesystem::path& item) {
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool available = bus.isConnected() && bus.interface() &&
                           (bus.interface()->isServiceRegistered(service).value() ||
                            bus.interface()->activatableServiceNames().value().contains(service));
    if (available) {
        auto message = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                      QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id, which is left empty here.
        message << QStringList{QString::fromStdString(fileURL(item))} << QString();
        // The call does not wait for a reply, so a file manager that fails after the call never
        // leads to the parent-folder fallback.
        bus.asyncCall(message);
        return;
    }
    openPath(item.parent_path());
}

}  // namespace calvoro::desktop
