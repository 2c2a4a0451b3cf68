/*
 * Gives the tree tests a temp layout with desktop, home, trash and labels folders, points the
 * shell sources at it, and writes a mount table in the kernel's line format. The tree factories
 * build a tree over those sources, and ShowTree also shows it and gives it focus so key presses
 * reach it. The free helpers find nodes by their labels, open paths, list nodes, pick a node the
 * way a click would, and wait while events run.
 */
#include "ShellFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "TreeInput.h"

// The mount table is written at construction, so a tree made later reads a table that is already
// there.
TShellFixture::TShellFixture() {
    T.dir("desktop");
    T.dir("home");
    T.dir("trash/files");
    T.dir("labels");
    Sources.DesktopDir = T.path("desktop");
    Sources.HomeDir = T.path("home");
    Sources.TrashDir = T.path("trash");
    Sources.MountInfoFile = T.path("mountinfo");
    Sources.DiskLabelDir = T.path("labels");
    WriteMounts(BaseMounts());
}

// Blank, tab, newline and backslash are written as a backslash and three octal digits, as the
// kernel does: a blank becomes \040. The id serves as both the mount id and the minor number. For
// example, id 30 gives "30 1 8:30 / ...".
std::string TShellFixture::MountLine(int id, const std::string& mountPoint,
                                     const std::string& fsType, const std::string& source) {
    std::string escaped;
    for (char c : mountPoint) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", unsigned(static_cast<unsigned char>(c)));
            escaped += buf;
        } else {
            escaped += c;
        }
    }
    return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + escaped +
           " rw,relatime shared:1 - " + fsType + " " + source + " rw";
}

// Root, a proc pseudo mount, and the temp root mounted as a disk of its own.
std::vector<std::string> TShellFixture::BaseMounts() const {
    return {MountLine(20, "/", "ext4", "/dev/vda"), MountLine(21, "/proc", "proc", "proc"),
            MountLine(22, T.Root, "ext4", "/dev/vdt1")};
}

// The table is written to a side file and renamed over the real one, so a reader sees either the
// old table or the new one, never a partial file. Failure throws.
void TShellFixture::WriteMounts(const std::vector<std::string>& lines) const {
    const std::string tmp = Sources.MountInfoFile + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const std::string& l : lines) out << l << "\n";
    }
    if (std::rename(tmp.c_str(), Sources.MountInfoFile.c_str()) != 0)
        throw std::runtime_error("cannot replace mount table");
}

// Each label is a link in the labels folder, named by the label and pointing at the device.
void TShellFixture::Label(const std::string& label, const std::string& device) const {
    T.symlink(device, "labels/" + label);
}

std::unique_ptr<TFolderTree> TShellFixture::MakeTree(SFolderOption options) const {
    auto tree = std::make_unique<TFolderTree>(nullptr, Sources);
    tree->SetActive(true);
    tree->SetFolderOptions(options);
    return tree;
}

// A failed activation is recorded as a test failure, but the tree is still returned and focused.
std::unique_ptr<TFolderTree> TShellFixture::ShowTree() const {
    auto tree = MakeTree();
    tree->resize(369, 225);
    tree->show();
    QApplication::setActiveWindow(tree.get());
    if (!QTest::qWaitForWindowActive(tree.get())) ADD_FAILURE() << "tree not active";
    tree->setFocus(Qt::OtherFocusReason);
    return tree;
}

// The leading "desktop" is dropped because the root node is the desktop. For example,
// "desktop/home/a" walks from the root to home and then to a. The walk gives null as soon as a
// label is missing.
QTreeWidgetItem* DesktopNode(TFolderTree& tree, const std::string& rel) {
    QTreeWidgetItem* node = tree.RootNode();
    size_t pos = rel.rfind("desktop", 0) == 0 ? std::string("desktop").size() : 0;
    while (node && pos < rel.size()) {
        if (rel[pos] == '/') ++pos;
        const size_t end = std::min(rel.find('/', pos), rel.size());
        node = ChildByLabel(node, QString::fromStdString(rel.substr(pos, end - pos)));
        pos = end;
    }
    return node;
}

QStringList ChildLabels(const QTreeWidgetItem* node) {
    QStringList labels;
    for (int i = 0; node && i < node->childCount(); ++i) labels << node->child(i)->text(0);
    return labels;
}

// A null node, or no child with that label, gives null.
QTreeWidgetItem* ChildByLabel(const QTreeWidgetItem* node, const QString& label) {
    for (int i = 0; node && i < node->childCount(); ++i)
        if (node->child(i)->text(0) == label) return node->child(i);
    return nullptr;
}

// Each node on the way is expanded before its children are searched, and so is the last one. A
// missing label gives null.
QTreeWidgetItem* ExpandPath(QTreeWidgetItem* node, const QStringList& labels) {
    for (const QString& label : labels) {
        if (!node) return nullptr;
        node->setExpanded(true);
        node = ChildByLabel(node, label);
    }
    if (node) node->setExpanded(true);
    return node;
}

// Lists the node first, then each child's subtree in order.
std::vector<QTreeWidgetItem*> AllNodes(QTreeWidgetItem* node) {
    std::vector<QTreeWidgetItem*> out;
    if (!node) return out;
    out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i) {
        const auto below = AllNodes(node->child(i));
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

// A hidden tree is shown and exposed first, and the node's ancestors are opened, so the click
// lands on a visible row.
void Pick(TFolderTree& tree, QTreeWidgetItem* node) {
    if (!node) {
        ADD_FAILURE() << "no node to pick";
        return;
    }
    if (!tree.isVisible()) {
        tree.resize(369, 225);
        tree.show();
        if (!QTest::qWaitForWindowExposed(&tree)) ADD_FAILURE() << "tree not shown";
    }
    OpenAncestors(tree, node);
    ClickNode(tree, node);
}

// qWaitFor runs the event loop between polls, so queued callbacks and posted listings are handled
// while the test waits.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
    return QTest::qWaitFor(cond, timeoutMs);
}
