// The about window: its texts, the nine qualification lines in the fader, the two links, and
// closing by a right-click.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <vector>

#include "app/propos.h"
#include "platform/widgets/link_label.h"
#include "platform/widgets/text_fader.h"

namespace brelvane {
namespace {

// The .invalid domain is reserved and never resolves, so these links lead nowhere real. Each call
// builds an equal value, which lets a test compare a form's lines with a second call.
AboutTexts Texts() {
  AboutTexts texts;
  texts.author = QStringLiteral("Docteur Exemple");
  texts.specialty = QStringLiteral("Cardiologue");
  for (int i = 1; i <= 9; ++i) texts.qualifications << QStringLiteral("Qualification %1").arg(i);
  texts.webSite = QStringLiteral("https://www.exemple.invalid/");
  texts.email = QStringLiteral("docteur@exemple.invalid");
  return texts;
}

TEST(ProposForm, ShowsTheAuthorHisQualificationsAndLinks) {
  ProposForm form(Texts());
  EXPECT_EQ(form.size(), QSize(401, 236));
  EXPECT_EQ(form.windowTitle(), " A propos");
  EXPECT_EQ(form.DevelopedBy->text(), "Logiciel développé par le");
  EXPECT_EQ(form.DevelopedBy->font().pixelSize(), 16);
  EXPECT_TRUE(form.DevelopedBy->font().bold());
  EXPECT_EQ(form.AuthorLabel->text(), "Docteur Exemple");
  EXPECT_EQ(form.AuthorLabel->font().pixelSize(), 21);
  EXPECT_EQ(form.SpecialtyLabel->text(), "Cardiologue");
  EXPECT_EQ(form.Qualifications->lines(), Texts().qualifications);
  EXPECT_EQ(form.Qualifications->width(), 349);
  EXPECT_EQ(form.Qualifications->holdMs(), 1250);
  EXPECT_EQ(form.SiteCaption->text(), "Site Web :");
  EXPECT_EQ(form.MailCaption->text(), "E mail :");
  // The label drops the scheme and the final slash, while the click below must still open the full
  // address.
  EXPECT_EQ(form.SiteLink->text(), "www.exemple.invalid");

  std::vector<QUrl> opened;
  // The recorder stands in for the real opener and holds a reference to the local vector, so it is
  // replaced by an empty one before that vector goes out of scope.
  SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  form.show();
  QTest::mouseClick(form.SiteLink, Qt::LeftButton);
  QTest::mouseClick(form.MailLink, Qt::LeftButton);
  SetUrlOpener({});
  // Fatal on a wrong count, because the next lines index both elements.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].toString(), "https://www.exemple.invalid/");
  EXPECT_EQ(opened[1].toString(), "mailto:docteur@exemple.invalid");
  EXPECT_TRUE(form.Qualifications->running()) << "the lines change while the window shows";
}

// Checks the form of the configured texts, not their wording. The e-mail is stored as a bare
// address, so mailto: is added before the check.
TEST(ProposForm, TheConfiguredTextsHaveNineLinesAndOpenableLinks) {
  const AboutTexts texts = ConfiguredAboutTexts();
  EXPECT_FALSE(texts.author.isEmpty());
  EXPECT_EQ(texts.qualifications.size(), 9);
  EXPECT_TRUE(IsOpenableLink(QUrl(texts.webSite))) << texts.webSite.toStdString();
  EXPECT_TRUE(IsOpenableLink(QUrl("mailto:" + texts.email))) << texts.email.toStdString();
}

TEST(ProposForm, ARightClickClosesIt) {
  ProposForm form(Texts());
  QWidget* target = form.AuthorLabel;
  // exec() blocks, so the right-click is queued first and delivered once its event loop runs. It
  // goes to a label, not to the form itself.
  QTimer::singleShot(0, target, [target] {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            target->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(target, &event);
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // If the right-click closes nothing, exec() returns 42 after five seconds and the test fails
  // instead of hanging.
  QObject::connect(&watchdog, &QTimer::timeout, &form, [&form] { form.done(42); });
  watchdog.start(5000);
  EXPECT_EQ(form.exec(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace brelvane
