#include "Application.h"
#include "FolderListerHooks.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Vellum"));
    // The folder trees read small folders as a fast disk would, also on a
    // loaded machine; the tests of a folder that hangs set the window's own
    // wait.
    listerhooks::SetWaitBudget(10000);
    return RUN_ALL_TESTS();
}
