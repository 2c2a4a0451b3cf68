#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ShellNamespace.h"

#include <QIcon>

// The pictures behind the namespace's icon indices (TSystemIcon) and
// overlays; the namespace itself only names them.
namespace shell {

// Icons of the namespace: theme icons with the style's standard icons as
// fallback. Needs a running QGuiApplication.
class TSystemImageList {
public:
    TSystemImageList();
    // One list for the process, as the system's: both trees show the same
    // icons, and each one is loaded once. Kept while anyone holds it.
    static std::shared_ptr<TSystemImageList> Shared();
    QIcon Icon(int index, int overlay = 0) const;

private:
    const QIcon& Plain(int index) const;

    mutable std::vector<std::optional<QIcon>> Icons;  // each loaded when first shown
    mutable std::map<std::pair<int, int>, QIcon> Composed;
};

}  // namespace shell
