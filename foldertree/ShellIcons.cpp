/*
 * Supplies the pictures behind the namespace's icon indices. Each plain icon comes from the icon
 * theme, or from the application style when the theme lacks it, and is built only when first asked
 * for. Icon clamps the index, adds a share or link emblem on request, and caches each composed
 * result by index and overlay. Shared hands out one instance per process through a weak pointer,
 * so the caches last while some holder keeps it.
 */
#include "ShellIcons.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace shell {

namespace {
// With no application style there is nothing to fall back on, so a null icon is returned.
QIcon StyleIcon(QStyle::StandardPixmap which) {
    return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? StyleIcon(fallback) : icon;
}
}  // namespace

TSystemImageList::TSystemImageList() : Icons(iiCount) {}

const QIcon& TSystemImageList::Plain(int index) const {
    // Loaded when first shown: most trees never show a server or a full
    // recycle bin, and each icon costs its images' decoding at start.
    if (!Icons[index]) {
        struct TSource {
            TSystemIcon Index;
            const char* Theme;
            QStyle::StandardPixmap Fallback;
        };
        // The rows follow TSystemIcon order, so an index selects its row directly.
        static constexpr TSource Sources[iiCount] = {
            {iiFolder, "folder", QStyle::SP_DirIcon},
            {iiFolderOpen, "folder-open", QStyle::SP_DirOpenIcon},
            {iiDrive, "drive-harddisk", QStyle::SP_DriveHDIcon},
            {iiNetworkDrive, "folder-remote", QStyle::SP_DriveNetIcon},
            {iiComputer, "computer", QStyle::SP_ComputerIcon},
            {iiNetwork, "network-workgroup", QStyle::SP_DriveNetIcon},
            {iiServer, "network-server", QStyle::SP_DriveNetIcon},
            {iiDesktop, "user-desktop", QStyle::SP_DesktopIcon},
            {iiHome, "user-home", QStyle::SP_DirHomeIcon},
            {iiTrash, "user-trash", QStyle::SP_TrashIcon},
            {iiTrashFull, "user-trash-full", QStyle::SP_TrashIcon},
        };
        // A row out of place, or one missing for a new icon, stops the build.
        static_assert([] {
            for (int i = 0; i < iiCount; ++i)
                if (Sources[i].Index != i) return false;
            return true;
        }());
        // The index must lie in 0..iiCount-1, which Icon ensures. Icons is never resized after
        // construction, so the returned reference lasts as long as the list.
        Icons[index] = ThemeIcon(Sources[index].Theme, Sources[index].Fallback);
    }
    return *Icons[index];
}

QIcon TSystemImageList::Icon(int index, int overlay) const {
    // An out-of-range index shows as a plain folder.
    if (index < 0 || index >= int(Icons.size())) index = iiFolder;
    // Plain icons are already cached in Icons, so only the share and link overlays go through
    // Composed.
    if (overlay != OverlayShare && overlay != OverlayLink) return Plain(index);
    const auto key = std::make_pair(index, overlay);
    if (auto it = Composed.find(key); it != Composed.end()) return it->second;
    QIcon result;
    const QIcon emblem = QIcon::fromTheme(
        QString::fromLatin1(overlay == OverlayLink ? "emblem-symbolic-link" : "emblem-shared"));
    if (emblem.isNull()) {
        result = index == iiFolder && overlay == OverlayLink ? StyleIcon(QStyle::SP_DirLinkIcon)
                                                             : Plain(index);
    } else {
        // The emblem covers the lower left quarter at each size. For 22 pixels it is 11 by 11 and
        // drawn at (0, 11). A size whose base pixmap is null is skipped.
        for (int size : {16, 22, 32}) {
            QPixmap pm = Plain(index).pixmap(size, size);
            if (pm.isNull()) continue;
            QPainter p(&pm);
            const int e = size / 2;
            p.drawPixmap(0, size - e, emblem.pixmap(e, e));
            p.end();
            result.addPixmap(pm);
        }
    }
    // The result is cached even when it is a fallback or holds no pixmaps, so each pair is built
    // once.
    Composed[key] = result;
    return result;
}

std::shared_ptr<TSystemImageList> TSystemImageList::Shared() {
    // The weak pointer does not keep the list alive. Once the last holder lets it go, the next
    // call builds a new list and loads the icons again.
    static std::weak_ptr<TSystemImageList> shared;
    std::shared_ptr<TSystemImageList> images = shared.lock();
    if (!images) {
        images = std::make_shared<TSystemImageList>();
        shared = images;
    }
    return images;
}

}  // namespace shell
