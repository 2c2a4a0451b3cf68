#include <gtest/gtest.h>

#include "FolderListerHooks.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A loaded machine (or a sanitizer's build) may take longer than the
    // window's short wait for even a small listing; the tests that are not
    // about folders that hang read them as a fast disk would. The tests of
    // hanging folders set the window's own wait.
    listerhooks::SetWaitBudget(10000);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
