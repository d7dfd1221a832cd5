#include "display/ImageColorizer.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "display_widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(ImageColorizerWidget, NewControlIs105Square)
{
    App();
    TImageColorizer control;
    EXPECT_EQ(control.width(), 105);
    EXPECT_EQ(control.height(), 105);
    EXPECT_EQ(control.ZoomX(), 100);
    EXPECT_FALSE(control.Center());
}

} // namespace
