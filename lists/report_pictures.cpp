/*
 * Paints the strip and the banner of the reports and adds the common page frame to a template.
 * Each picture is painted at its first request and kept in a function's static variable, so later
 * requests share the same object. The banner is drawn from a font, so its first request needs the
 * QGuiApplication to exist.
 */
#include "lists/report_pictures.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/report/qt_graphic.h"

namespace brelvane {

namespace {

const QColor kOlive(128, 128, 0);
const QColor kGold(196, 160, 32);

// 50 x 1100 is a ratio of 1 to 22, nearly that of the 13.2 x 291 box the strip gets on the page.
QImage MakeStrip() {
  QImage image(50, 1100, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 0, image.height());
  gradient.setColorAt(0.0, Qt::white);
  gradient.setColorAt(0.5, kOlive);
  gradient.setColorAt(1.0, Qt::white);
  painter.fillRect(image.rect(), gradient);
  return image;
}

QImage MakeBanner() {
  QImage image(465, 89, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(64);
  font.setBold(true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  QPainterPath path;
  path.addText(0, 0, font, QStringLiteral("BRELVANE"));
  // The text was laid out from its baseline at 0, 0, so its box does not start at the origin. The
  // move takes off that start: a box 400 wide starting at 5 moves by 65 / 2 - 5 = 27.5.
  const QRectF bounds = path.boundingRect();
  path.translate((image.width() - bounds.width()) / 2 - bounds.left(),
                 (image.height() - bounds.height()) / 2 - bounds.top());
  // A soft shadow, then the letters in gold shading down to olive.
  painter.fillPath(path.translated(3, 3), QColor(0, 0, 0, 60));
  // The box is read again because the path has moved; the gradient must span the letters where
  // they are now.
  QLinearGradient gradient(0, path.boundingRect().top(), 0, path.boundingRect().bottom());
  gradient.setColorAt(0.0, kGold.lighter(130));
  gradient.setColorAt(0.55, kGold);
  gradient.setColorAt(1.0, kOlive);
  painter.fillPath(path, gradient);
  painter.setPen(QPen(kOlive.darker(130), 1.2));
  painter.drawPath(path);
  return image;
}

}  // namespace

std::shared_ptr<const PictureGraphic> ReportStripPicture() {
  static const auto picture = std::make_shared<const PictureGraphic>(MakeStrip());
  return picture;
}

std::shared_ptr<const PictureGraphic> ReportBannerPicture() {
  static const auto picture = std::make_shared<const PictureGraphic>(MakeBanner());
  return picture;
}

ReportFont BannerTextFont() {
  ReportFont font = Arial(36, true);
  font.color = 0x808000;
  return font;
}

void AddCreditsFooterAndStrip(ReportTemplate& t, const ReportCredits& credits) {
  ReportBand& footer = t.addBand("PageFooterBand1", BandType::btPageFooter, 17.2);
  footer.addText("ReportLabel11", ElementKind::ekLabel, {27.0, 5.3, 135.7, 5.0}, credits.authorLine,
                 Arial(12), TextAlign::taCenter);
  footer.addText("ReportLabel13", ElementKind::ekLabel, {27.0, 10.8, 135.7, 5.0},
                 credits.versionLine, Arial(12), TextAlign::taCenter);
  t.pagePictures.push_back({"ReportImage1", {10.6, 0.0, 13.2, 291.0}, ReportStripPicture()});
}

}  // namespace brelvane
