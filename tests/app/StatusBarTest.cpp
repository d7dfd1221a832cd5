#include "AppTestSupport.h"

#include "app/StatusBar.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(StatusBarProgress, LatestTaskShownCancelOnceAndGoneWithItsOwner)
{
    App();
    TEStatusBar bar;
    bar.resize(1008, 20);
    bar.show();
    EXPECT_FALSE(bar.InProgress());
    EXPECT_FALSE(bar.ProgressBar()->isVisible());

    int cancels = 0;
    auto first = bar.StartProgress([&] { ++cancels; });
    first->SetProgress(250, 1000);
    EXPECT_TRUE(bar.ProgressBar()->isVisible());
    EXPECT_TRUE(bar.CancelButton()->isVisible());
    EXPECT_EQ(bar.ProgressBar()->value() * 4, bar.ProgressBar()->maximum());
    // The bar and the button stay inside the text panel, clear of the clock.
    EXPECT_LE(bar.CancelButton()->geometry().right(), 1008 - 70);
    EXPECT_GE(bar.ProgressBar()->x(), 105);

    {
        // A second task without a way to stop it: shown while it runs, busy until it knows its size.
        auto second = bar.StartProgress();
        EXPECT_FALSE(bar.CancelButton()->isVisible());
        EXPECT_EQ(bar.ProgressBar()->maximum(), 0);
        second->SetProgress(5, 0);
        EXPECT_EQ(bar.ProgressBar()->maximum(), 0);
    }
    EXPECT_TRUE(bar.CancelButton()->isVisible()) << "the first task is shown again";

    // Sizes past int and counts past the total stay in range.
    first->SetProgress(int64_t(3) << 40, int64_t(1) << 40);
    EXPECT_EQ(bar.ProgressBar()->value(), bar.ProgressBar()->maximum());

    QTest::mouseClick(bar.CancelButton(), Qt::LeftButton);
    QTest::mouseClick(bar.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(bar.CancelButton()->isEnabled());
    first->SetProgress(10, 100);
    EXPECT_FALSE(bar.CancelButton()->isEnabled()) << "progress after a cancel does not offer it again";

    first.reset();
    EXPECT_FALSE(bar.InProgress());
    EXPECT_FALSE(bar.ProgressBar()->isVisible());
    EXPECT_FALSE(bar.CancelButton()->isVisible());
}

TEST(StatusBarProgress, TaskEndingInsideItsCancelAndOutlivingTheBar)
{
    App();
    std::unique_ptr<TStatusProgress> task;
    {
        TEStatusBar bar;
        bar.show();
        task = bar.StartProgress([&] { task.reset(); });
        QTest::mouseClick(bar.CancelButton(), Qt::LeftButton);
        EXPECT_EQ(task, nullptr);
        EXPECT_FALSE(bar.InProgress());
        task = bar.StartProgress();
    }
    task->SetProgress(1, 2); // the bar is gone: nothing to show, nothing to crash
    task.reset();
}
