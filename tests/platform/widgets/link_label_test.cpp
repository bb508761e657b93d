// Link labels: a click opens the web site or a new message; other links are not opened.
#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "platform/widgets/link_label.h"

namespace brelvane {
namespace {

// Stands in for the system's URL opener while it lives, and reports each link as opened. The
// opener holds this object's address, so the destructor must remove it before the vector goes.
struct Opened {
  Opened() {
    SetUrlOpener([this](const QUrl& url) {
      urls.push_back(url);
      return true;
    });
  }
  ~Opened() { SetUrlOpener({}); }
  std::vector<QUrl> urls;
};

TEST(LinkLabel, AClickOpensTheWebSiteOrANewMessage) {
  Opened opened;
  LinkLabel site(QStringLiteral("www.brelvane.invalid"),
                 QUrl(QStringLiteral("https://www.brelvane.invalid/")));
  LinkLabel mail(QStringLiteral("contact@brelvane.invalid"),
                 QUrl(QStringLiteral("mailto:contact@brelvane.invalid")));
  // The labels are never shown, so they get their size here; mouseClick aims at the centre of that
  // rectangle.
  site.resize(site.sizeHint());
  mail.resize(mail.sizeHint());
  QTest::mouseClick(&site, Qt::LeftButton);
  // Comes before the left click on the same label, so a count of 1 shows that the right click
  // added nothing.
  QTest::mouseClick(&mail, Qt::RightButton);
  ASSERT_EQ(opened.urls.size(), 1u) << "a right click opens nothing";
  QTest::mouseClick(&mail, Qt::LeftButton);
  ASSERT_EQ(opened.urls.size(), 2u);
  EXPECT_EQ(opened.urls[0].toString(), "https://www.brelvane.invalid/");
  EXPECT_EQ(opened.urls[1].toString(), "mailto:contact@brelvane.invalid");
  EXPECT_TRUE(site.font().underline());
  EXPECT_EQ(site.cursor().shape(), Qt::PointingHandCursor);
}

TEST(LinkLabel, OnlyWebAndMailLinksOpen) {
  Opened opened;
  const struct {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://example.invalid/a", true},
      {"http://example.invalid", true},
      {"mailto:a@example.invalid", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    LinkLabel label(QStringLiteral("x"), QUrl(QString::fromLatin1(c.url)));
    // The opener installed above returns true for any URL, so a false here is the label's own
    // refusal. The final count of 3 shows that refused links never reached the opener.
    EXPECT_EQ(label.open(), c.openable) << c.url;
  }
  EXPECT_EQ(opened.urls.size(), 3u);
}

}  // namespace
}  // namespace brelvane
