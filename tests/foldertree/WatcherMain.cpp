#include <gtest/gtest.h>

#include <QCoreApplication>

// The watcher needs an event loop and nothing of a window.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
