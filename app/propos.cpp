/*
 * Lays out the about window in fixed pixel coordinates from a set of texts handed to its
 * constructor. ConfiguredAboutTexts turns the configured UTF-8 constants into that set, and the
 * constructor reads it once, so changing the set later leaves an open window as it was. The child
 * widgets get the window as parent and are deleted with it. A right-click goes through
 * contextMenuEvent to PopupMenu1Popup, which ends the dialog.
 */
#include "app/propos.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QUrl>

#include "app/about_texts.h"
#include "app/app_settings.h"
#include "app/formules.h"
#include "platform/widgets/gradient.h"
#include "platform/widgets/link_label.h"
#include "platform/widgets/text_fader.h"
#include "platform/widgets/window_frame.h"

namespace brelvane {

namespace {

constexpr int kWidth = 401;
constexpr int kHeight = 236;

// Sizes are in pixels, not points, so the text keeps its proportion to the rows, whose heights are
// pixels too.
QFont ArialFont(int pixels, bool bold = false) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The label spans the window from its left edge, so centring the text inside it also centres it in
// the window.
QLabel* CentredLine(QWidget* parent, const QString& text, const QFont& font, int top, int height) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label->setGeometry(0, top, kWidth, height);
  return label;
}

}  // namespace

AboutTexts ConfiguredAboutTexts() {
  AboutTexts texts;
  texts.author = QString::fromUtf8(kAuthor);
  texts.specialty = QString::fromUtf8(kAuthorSpecialty);
  for (const char* line : kAuthorQualifications) texts.qualifications << QString::fromUtf8(line);
  texts.webSite = QString::fromUtf8(kWebSite);
  texts.email = QString::fromUtf8(kContactEmail);
  return texts;
}

ProposForm::ProposForm(const AboutTexts& texts, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ProposForm"));
  setWindowTitle(QStringLiteral(" A propos"));
  setFixedSize(kWidth, kHeight);
  TitleBar1 = new TitleBar(this);
  WindowSnap1 = new WindowSnap(this);

  LogoBand = new GradientPanel(this);
  LogoBand->setGeometry(0, 0, kWidth, 57);
  LogoBand->setColors(QColor(0xFF, 0xFF, 0x80), QColor(0x91, 0x91, 0x00), Qt::Horizontal);
  // Integer division puts the 306-pixel picture at x = (401 - 306) / 2 = 47.
  LogoBand->setPicture(BrelvaneLogo(), QPoint((kWidth - 306) / 2, 6));

  DevelopedBy =
      CentredLine(this, QStringLiteral("Logiciel développé par le"), ArialFont(16, true), 62, 20);
  AuthorLabel = CentredLine(this, texts.author, ArialFont(21), 82, 26);
  SpecialtyLabel = CentredLine(this, texts.specialty, ArialFont(14), 108, 18);

  Qualifications = new TextFader(this);
  Qualifications->setGeometry((kWidth - 349) / 2, 130, 349, 20);
  Qualifications->setFont(ArialFont(13, true));
  Qualifications->setColors(QColor(0x00, 0x00, 0x80), Qt::white);
  Qualifications->setLines(texts.qualifications);

  Strip = new GradientPanel(this);
  Strip->setGeometry(0, 158, kWidth, 6);
  Strip->setColors(QColor(0x91, 0x91, 0x00), QColor(0xFF, 0xFF, 0x80), Qt::Horizontal);

  auto caption = [this](const QString& text, int top) {
    auto* label = new QLabel(text, this);
    label->setFont(ArialFont(14, true));
    label->setGeometry(40, top, 90, 20);
    return label;
  };
  // Starts at 130, where the captions end (40 + 90), and leaves 12 pixels on the right: 401 - 130
  // - 12 = 259 wide.
  auto link = [this](const QString& text, const QUrl& url, int top) {
    auto* label = new LinkLabel(text, url, this);
    QFont font = ArialFont(14);
    font.setUnderline(true);
    label->setFont(font);
    label->setGeometry(130, top, kWidth - 130 - 12, 20);
    return label;
  };
  SiteCaption = caption(QStringLiteral("Site Web :"), 176);
  // Works on a copy: the visible text loses its scheme and one final slash, while the link below
  // still opens the full address.
  QString siteText = texts.webSite;
  siteText.remove(QRegularExpression(QStringLiteral("^https?://")))
      .remove(QRegularExpression("/$"));
  SiteLink = link(siteText, QUrl(texts.webSite), 176);
  MailCaption = caption(QStringLiteral("E mail :"), 202);
  MailLink = link(texts.email, QUrl(QStringLiteral("mailto:") + texts.email), 202);
}

void ProposForm::PopupMenu1Popup() {
  reject();
}

// Accepting the event keeps it from travelling on to the parent widget, which may have a context
// menu of its own.
void ProposForm::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  PopupMenu1Popup();
}

}  // namespace brelvane
