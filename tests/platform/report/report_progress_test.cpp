/*
 * Checks that the progress window stays away on a short run and that its cancel ends a long one.
 * The first update() past the delay creates the dialog; after a cancel, the exception comes out of
 * a later update().
 */
#include "platform/report/report_progress.h"

#include <gtest/gtest.h>

#include <QProgressDialog>

#include "platform/report/report_run.h"

namespace brelvane {
namespace {

TEST(RunProgressTest, NoWindowOnAShortRun) {
  RunProgress progress(" Aperçu avant impression");
  for (int done = 0; done < 1000; done += 64) progress.update(done, 1000);
  EXPECT_EQ(progress.dialog(), nullptr);
}

TEST(RunProgressTest, ALongRunShowsTheWindowAndTheUserMayCancel) {
  // A run that has already gone on longer than the delay.
  RunProgress progress(" Aperçu avant impression", true, 0);
  progress.update(64, 1000);
  QProgressDialog* dialog = progress.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->maximum(), 1000);
  EXPECT_EQ(dialog->windowTitle(), "Aperçu avant impression");
  // cancel() itself throws nothing here; the calls from 128 up to 960 must raise ReportCancelled.
  dialog->cancel();
  EXPECT_THROW(
      {
        for (int done = 128; done <= 1000; done += 64) progress.update(done, 1000);
      },
      ReportCancelled);
}

}  // namespace
}  // namespace brelvane
