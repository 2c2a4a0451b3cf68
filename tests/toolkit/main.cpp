#include "Application.h"

#include <gtest/gtest.h>

// The message box tests need the application object the program itself uses.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
