// The panel tests run in one QApplication on Qt's offscreen platform, with the loaded
// wrapper library driving the builtin virtual printer.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    ::setenv("KX72WRAP_DEBUG_FILE", "/dev/null", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

