// The main window beside a workstation stopped while it holds the table's locks: after two
// seconds of waiting a notice names the workstation and since when; its button gives up the
// wait (Valider then fails as on a locked record, and what was typed stays), and a holder that
// goes on takes the notice away by itself.
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "app/index_repair.h"
#include "app/user_messages.h"
#include "platform/os/env.h"
#include "platform/widgets/lock_wait_notice.h"
#include "support/stopped_writer.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::CheckTable;
using testing::MainWindowTest;
using testing::StoppedWriter;

// Calls `onNotice` once the observer's notice is up.
class NoticeWatch {
 public:
  NoticeWatch(DesktopLockWaitObserver& observer, std::function<void(LockWaitNotice&)> onNotice)
      : observer_(observer), onNotice_(std::move(onNotice)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      LockWaitNotice* notice = observer_.notice();
      if (notice == nullptr || !notice->isVisible()) return;
      timer_.stop();
      text_ = notice->text().toStdString();
      onNotice_(*notice);
    });
    timer_.start(50);
  }
  const std::string& text() const { return text_; }

 private:
  DesktopLockWaitObserver& observer_;
  std::function<void(LockWaitNotice&)> onNotice_;
  QTimer timer_;
  std::string text_;
};

TEST_F(MainWindowTest, ValiderBesideAStoppedWorkstationToldAndGivenUpByTheNoticesButton) {
  addExam("MARTIN", 60, 400);
  open();
  DesktopLockWaitObserver observer;
  ScopedLockWaitObserver observing(&observer);
  click(form->Button10);  // Modifier
  ASSERT_EQ(dbf1().state(), dsEdit);
  form->EditNOM->selectAll();
  testing::Type(form->EditNOM, "MARTINEZ");

  StoppedWriter stopped(folder());
  NoticeWatch watch(observer, [](LockWaitNotice& notice) {
    if (const char* png = std::getenv("BRELVANE_NOTICE_PNG")) notice.grab().save(png);
    QTest::mouseClick(notice.stopButton(), Qt::LeftButton);
  });
  const auto start = std::chrono::steady_clock::now();
  click(form->Button9);  // Valider
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_NE(watch.text().find("est verrouillé par le poste « " + Env::System()->hostName() + " »"),
            std::string::npos)
      << watch.text();
  EXPECT_GE(took, std::chrono::milliseconds(kLockWaitNoticeMilliseconds));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(observer.notice(), nullptr);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, mkError);
  EXPECT_TRUE(boxes.shown()[0].text.endsWith("Record locked.")) << boxes.texts()[0];
  EXPECT_EQ(dbf1().state(), dsEdit);
  EXPECT_EQ(form->EditNOM->text(), "MARTINEZ");

  // Once the other workstation goes on, Valider stores the edit.
  EXPECT_EQ(stopped.finish(), 0);
  boxes.clear();
  click(form->Button9);
  EXPECT_TRUE(boxes.shown().empty()) << boxes.texts()[0];
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(form->EditNOM->text(), "MARTINEZ");
  form.reset();
  EXPECT_TRUE(CheckTable(folder()).empty());
}

TEST_F(MainWindowTest, StartUpBesideAStoppedWorkstationWaitsWithTheNoticeUntilItGoesOn) {
  addExam("MARTIN", 60, 400);
  DesktopLockWaitObserver observer;
  ScopedLockWaitObserver observing(&observer);
  StoppedWriter stopped(folder());
  bool noticeTopLevel = false;
  NoticeWatch watch(observer, [&](LockWaitNotice& notice) {
    noticeTopLevel = notice.isWindow() && notice.isModal();
    ::kill(stopped.pid(), SIGCONT);
  });
  open();
  EXPECT_NE(watch.text().find("est verrouillé par le poste"), std::string::npos) << watch.text();
  EXPECT_TRUE(noticeTopLevel);
  EXPECT_EQ(observer.notice(), nullptr);
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(form->EditNOM->text(), "MARTIN");
  EXPECT_EQ(stopped.finish(), 0);
}

TEST_F(MainWindowTest, AStartUpWaitGivenUpIsExplainedInOneBox) {
  addExam("MARTIN", 60, 400);
  DesktopLockWaitObserver observer;
  ScopedLockWaitObserver observing(&observer);
  StoppedWriter stopped(folder());
  NoticeWatch watch(observer, [](LockWaitNotice& notice) {
    QTest::mouseClick(notice.stopButton(), Qt::LeftButton);
  });
  Form1Options options;
  options.dataFolder = folder();
  options.today = today;
  EXPECT_EQ(CreateAppWindowsOrExplain(options), nullptr);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, mkError);
  EXPECT_TRUE(boxes.shown()[0].text.startsWith(
      QString::fromUtf8("Un autre poste garde la table d'examens du dossier")))
      << boxes.texts()[0];
  EXPECT_TRUE(boxes.shown()[0].text.endsWith("Record locked.")) << boxes.texts()[0];
  EXPECT_EQ(stopped.finish(), 0);
}

// The open the program's start makes ahead of its windows, beside a workstation stopped while it
// holds the table's locks: it gives up once the wait has lasted as long as the desktop waits
// before it speaks, without a notice of its own and with the desktop's observer back in place,
// so that the windows' open then waits with its notice.
TEST_F(MainWindowTest, TheOpenAheadGivesUpAStartUpWaitToTheWindowsOpen) {
  addExam("MARTIN", 60, 400);
  DesktopLockWaitObserver observer;
  ScopedLockWaitObserver observing(&observer);
  StoppedWriter stopped(folder());
  bool noticed = false;
  NoticeWatch watch(observer, [&](LockWaitNotice&) { noticed = true; });
  const auto start = std::chrono::steady_clock::now();
  const OpenedAhead ahead = OpenExamTableAheadShowingProgress(folder());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kLockWaitNoticeMilliseconds));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_TRUE(ahead.warnings.empty());
  EXPECT_FALSE(noticed);
  EXPECT_EQ(CurrentLockWaitObserver(), &observer);
  EXPECT_EQ(stopped.finish(), 0);
}

}  // namespace
}  // namespace brelvane
