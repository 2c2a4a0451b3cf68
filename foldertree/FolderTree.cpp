#include "FolderTree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

// A first, plain file-system tree from "/"; the shell-namespace tree
// replaces its inside.

namespace {
constexpr int PathRole = Qt::UserRole;

std::string ItemPath(const QTreeWidgetItem* item) {
    return item->data(0, PathRole).toByteArray().toStdString();
}
}  // namespace

TShellSources TShellSources::FromSystem() {
    TShellSources s;
    const char* home = getenv("HOME");
    s.HomeDir = home ? home : "/";
    s.DesktopDir = s.HomeDir + "/Desktop";
    s.MountInfoFile = "/proc/self/mountinfo";
    s.TrashDir = s.HomeDir + "/.local/share/Trash";
    return s;
}

TFolderTree::TFolderTree(QWidget* owner, TShellSources sources)
    : QTreeWidget(owner), Sources(std::move(sources)) {
    setHeaderHidden(true);
    setEditTriggers(NoEditTriggers);
    connect(this, &QTreeWidget::itemExpanded, this, &TFolderTree::NodeExpanding);
    connect(this, &QTreeWidget::currentItemChanged, this, [this] { emit Change(); });
}

TFolderTree::~TFolderTree() { Deactivate(); }

void TFolderTree::SetActive(bool active) { active ? Activate() : Deactivate(); }

void TFolderTree::Activate() {
    if (FActive) return;
    FActive = true;
    auto* root = new QTreeWidgetItem(QStringList{QStringLiteral("/")});
    root->setData(0, PathRole, QByteArray("/"));
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    addTopLevelItem(root);
    root->setExpanded(true);
}

void TFolderTree::Deactivate() {
    if (!FActive) return;
    clear();
    FActive = false;
}

void TFolderTree::NodeExpanding(QTreeWidgetItem* node) {
    if (node->childCount() > 0) return;
    const std::string path = ItemPath(node);
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string full = path == "/" ? "/" + name : path + "/" + name;
            struct stat st;
            if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string full = path == "/" ? "/" + name : path + "/" + name;
        auto* child = new QTreeWidgetItem(node, QStringList{QString::fromUtf8(name)});
        child->setData(0, PathRole, QByteArray::fromStdString(full));
        child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    if (names.empty()) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

std::string TFolderTree::GetSelectedPath() const {
    const QTreeWidgetItem* item = currentItem();
    return item ? ItemPath(item) : std::string();
}

QTreeWidgetItem* TFolderTree::FindNodeByPath(const std::string& path, bool exact) {
    if (topLevelItemCount() == 0 || path.empty() || path[0] != '/') return nullptr;
    QTreeWidgetItem* current = topLevelItem(0);
    size_t pos = 1;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string want = path.substr(0, end);
        pos = end + 1;
        if (want.size() <= 1 || want.back() == '/') continue;
        NodeExpanding(current);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < current->childCount(); ++i)
            if (ItemPath(current->child(i)) == want) next = current->child(i);
        if (!next) return exact ? nullptr : current;
        current = next;
    }
    return current;
}
