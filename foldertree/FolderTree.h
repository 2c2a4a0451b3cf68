#pragma once

#include <string>

#include <QTreeWidget>

#include "ShellSources.h"

// A tree of the shell namespace's folders, read on demand. The window uses
// GetSelectedPath and the Change signal.
class TFolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TFolderTree(QWidget* owner, TShellSources sources = TShellSources::FromSystem());
    ~TFolderTree() override;

    bool Active() const { return FActive; }
    void SetActive(bool active);

    // The file-system path of the selected folder as bytes, or empty when
    // nothing is selected or the node has no file-system path.
    std::string GetSelectedPath() const;

    // The node of path; with exact false the deepest node reached on the way,
    // reading unread folders. Null when the first component is unknown.
    QTreeWidgetItem* FindNodeByPath(const std::string& path, bool exact);

signals:
    // The selection changed.
    void Change();

private:
    void Activate();
    void Deactivate();
    void NodeExpanding(QTreeWidgetItem* node);

    TShellSources Sources;
    bool FActive = false;
};
