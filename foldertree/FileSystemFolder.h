#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ShellNamespace.h"

// The namespace's file-system folder (a real folder, listed from the disk)
// and the little the virtual folders (desktop, drives, network, trash) share
// with it. Used inside the shell-namespace layer only.
namespace shell {

// A name delivered as a string of its own (STRRET_WSTR).
TStrRet WStr(const std::string& text);

// A fixed list of item names.
class TNameEnum : public TEnumIdList {
public:
    explicit TNameEnum(std::vector<std::string> names) : Names(std::move(names)) {}
    void Reset() override { Pos = 0; }
    THResult Next(TItemIdList& item) override {
        if (Pos >= Names.size()) return S_FALSE;
        item = TItemIdList::FromName(Names[Pos++]);
        return S_OK;
    }

private:
    std::vector<std::string> Names;
    size_t Pos = 0;
};

// The folder object of the file-system folder at path; null when it is no
// folder. A network folder is not looked at (a server that does not answer
// would hang the tree) and always gives one.
std::shared_ptr<TShellFolder> BindPath(std::shared_ptr<TShellNamespace> ns, const std::string& path,
                                       bool network);
// The bits of mask (file system, link, has subfolders) for the folder at
// path; ok false, and 0, when it is no folder.
uint32_t PathAttributes(TShellNamespace& ns, const std::string& path, uint32_t mask, bool& ok);

}  // namespace shell
