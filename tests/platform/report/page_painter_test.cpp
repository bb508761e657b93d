#include "platform/report/page_painter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/report/qt_graphic.h"
#include "platform/report/report.h"
#include "report_test_support.h"

namespace brelvane {
namespace {

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The number after "Pages:" in pdfinfo's report.
int PdfPageCount(const std::string& info) {
  const std::size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

PrintedItem Text(const std::string& text, RectMm box, TextAlign align = TextAlign::taLeftJustify) {
  PrintedItem item;
  item.box = box;
  item.text = text;
  item.font = Arial(12);
  item.align = align;
  return item;
}

std::shared_ptr<PictureGraphic> Solid(QColor color) {
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(color);
  return std::make_shared<PictureGraphic>(image);
}

TEST(PagePainterTest, TextsAndPicturesLandAtTheirMillimetres) {
  ReportPage page;
  PrintedItem picture;
  picture.kind = PrintedItemKind::pkPicture;
  picture.box = {20, 30, 10, 5};
  picture.graphic = Solid(Qt::red);
  page.items.push_back(picture);
  // A box that clips its text: nothing of it lands beyond the box.
  page.items.push_back(Text("WWWWWWWWWWWWWWWWWWWWWWWW", {100, 100, 10, 5}));
  PrintedItem overflow = picture;
  overflow.box = {205, 290, 20, 20};  // runs off the paper: clipped at its edge
  overflow.graphic = Solid(Qt::blue);
  page.items.push_back(overflow);

  const double scale = 4;  // 4 pixels per mm
  QImage image(static_cast<int>(230 * scale), static_cast<int>(320 * scale), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    PaintReportPage(painter, page, scale);
  }
  EXPECT_EQ(image.pixelColor(static_cast<int>(25 * scale), static_cast<int>(32 * scale)),
            QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(static_cast<int>(19 * scale), static_cast<int>(32 * scale)),
            QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(static_cast<int>(208 * scale), static_cast<int>(295 * scale)),
            QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(static_cast<int>(212 * scale), static_cast<int>(295 * scale)),
            QColor(Qt::white));
  bool inked = false;
  for (int x = static_cast<int>(100 * scale); x < 110 * scale; ++x) {
    for (int y = static_cast<int>(100 * scale); y < 105 * scale; ++y) {
      inked = inked || image.pixelColor(x, y) != QColor(Qt::white);
    }
  }
  EXPECT_TRUE(inked);
  for (int y = static_cast<int>(100 * scale); y < 105 * scale; ++y) {
    EXPECT_EQ(image.pixelColor(static_cast<int>(111 * scale), y), QColor(Qt::white));
  }
}

// How the pages were painted before texts were shaped once and white boxes on white paper left
// out: every box filled, every text laid out by drawText in its box.
void PaintAsDrawText(QPainter& painter, const ReportPage& page, double unitsPerMm) {
  const double dpi = painter.device()->logicalDpiY();
  for (const PrintedItem& item : page.items) {
    const QRectF box(item.box.left * unitsPerMm, item.box.top * unitsPerMm,
                     item.box.width * unitsPerMm, item.box.height * unitsPerMm);
    if (item.kind != PrintedItemKind::pkText) {
      if (const QtGraphic* g = ItemGraphic(item)) g->paint(painter, box);
      continue;
    }
    const QRgb rgb = item.background;
    if (!item.transparent) painter.fillRect(box, QColor(qRed(rgb), qGreen(rgb), qBlue(rgb)));
    const QFont font = QtReportFont(item.font, unitsPerMm, dpi);
    painter.setFont(font);
    painter.setPen(Qt::black);
    QString text = QString::fromStdString(item.shownText());
    const QFontMetricsF metrics(font, painter.device());
    if (metrics.horizontalAdvance(text) > box.width())
      text = metrics.elidedText(text, Qt::ElideRight, box.width());
    const int align = item.align == TextAlign::taRightJustify ? Qt::AlignRight
                      : item.align == TextAlign::taCenter     ? Qt::AlignHCenter
                                                              : Qt::AlignLeft;
    painter.drawText(box, align | Qt::AlignTop | Qt::TextSingleLine, text);
  }
}

// The page's top-left 210 x 120 mm (or `widthMm` x `heightMm`) on an image of `dpi` dots per
// inch, at `unitsPerMm` pixels per millimetre.
QImage Painted(const ReportPage& page, bool asDrawText, double unitsPerMm = 600 / 25.4 / 4,
               int dpi = 96, double widthMm = 210, double heightMm = 120) {
  QImage image(static_cast<int>(widthMm * unitsPerMm), static_cast<int>(heightMm * unitsPerMm),
               QImage::Format_RGB32);
  const int dotsPerMeter = static_cast<int>(std::lround(dpi / 0.0254));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (asDrawText) {
    PaintAsDrawText(painter, page, unitsPerMm);
  } else {
    PaintReportPage(painter, page, unitsPerMm);
  }
  return image;
}

// The texts of a page land on the very pixels where drawText put them, in every alignment and
// font, cut or not, the second time (from the shaped texts) as the first; a white box still
// covers what lies under it.
TEST(PagePainterTest, ShapedTextsPaintWhatDrawTextPainted) {
  ReportPage page;
  PrintedItem picture;
  picture.kind = PrintedItemKind::pkPicture;
  picture.box = {150, 60, 40, 20};
  picture.graphic = Solid(Qt::darkGreen);
  page.items.push_back(picture);
  const struct {
    const char* text;
    RectMm box;
    TextAlign align;
    double size;
    bool bold;
  } kTexts[] = {
      {"DUPRÉ-LEFÈVRE", {31.2, 10.5, 39.7, 5.0}, TextAlign::taLeftJustify, 12, false},
      {"Éloïse", {73.5, 10.5, 39.7, 5.0}, TextAlign::taLeftJustify, 12, false},
      {"12/05/1945", {115.8, 10.5, 23.8, 5.0}, TextAlign::taLeftJustify, 12, false},
      {"Nom", {31.2, 20.2, 39.7, 6.1}, TextAlign::taLeftJustify, 14, false},
      {"AVAWATAVAT TAVA", {31.2, 30, 60, 9}, TextAlign::taCenter, 18, false},
      {"75 bats/min", {157.1, 40, 29.9, 5.3}, TextAlign::taRightJustify, 12, true},
      {"400 ms", {157.1, 47, 29.9, 5.3}, TextAlign::taRightJustify, 12, true},
      {"l'équipe BRELVANE", {37.0, 50, 135.7, 5.0}, TextAlign::taCenter, 12, false},
      {"DE LA FONTAINE-SAINT-ÉTIENNE-DU-GRAND",
       {31.2, 56, 39.7, 5.0},
       TextAlign::taLeftJustify,
       12,
       false},
      {"trailing blank ", {100, 90, 50, 5.0}, TextAlign::taRightJustify, 12, false},
      // Over the picture: its white box hides part of it.
      {"Sur l'image", {140, 65, 30, 5.0}, TextAlign::taLeftJustify, 12, false},
  };
  for (const auto& t : kTexts) {
    PrintedItem item = Text(t.text, t.box, t.align);
    item.font = Arial(t.size, t.bold);
    page.items.push_back(item);
  }
  const QImage expected = Painted(page, true);
  EXPECT_TRUE(Painted(page, false) == expected);
  EXPECT_TRUE(Painted(page, false) == expected);
  // The same fonts on a device of another resolution, as the PDF has them after a preview
  // at its natural size: the texts are laid out for that device, not taken from the screen's.
  ReportPage corner;
  for (std::size_t i = 1; i < 4; ++i) corner.items.push_back(page.items[i]);
  const QImage screen = Painted(corner, false, 96 / 25.4, 96, 80, 30);
  EXPECT_TRUE(screen == Painted(corner, true, 96 / 25.4, 96, 80, 30));
  EXPECT_TRUE(Painted(corner, false, 600 / 25.4, 600, 80, 30) ==
              Painted(corner, true, 600 / 25.4, 600, 80, 30));
  // Under the text over the picture the white box stands where the picture was.
  const double scale = 600 / 25.4 / 4;
  EXPECT_EQ(expected.pixelColor(static_cast<int>(151 * scale), static_cast<int>(69.8 * scale)),
            QColor(Qt::white));
}

TEST(PagePainterTest, PrintedPagesReadBackFromThePdfWithTheChosenRangeAndCopies) {
  QTemporaryDir dir;
  testing::PagedReport report;
  report.prepare();
  ASSERT_EQ(report.pages().size(), 2u);

  struct Case {
    int from, to, copies;
    int expectedPages;
    const char* expectedText;
  };
  for (const Case& c :
       {Case{0, 0, 1, 2, "page 1"}, Case{2, 2, 1, 1, "page 2"}, Case{2, 2, 3, 3, "page 2"}}) {
    const QString path = dir.filePath(QStringLiteral("out%1%2.pdf").arg(c.from).arg(c.copies));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setFromTo(c.from, c.to);
    printer.setCopyCount(c.copies);
    report.print(printer);
    const std::string file = path.toStdString();
    const std::string info = Capture("pdfinfo '" + file + "'");
    EXPECT_EQ(PdfPageCount(info), c.expectedPages) << info;
    EXPECT_NE(info.find("pts (A4)"), std::string::npos) << info;
    const std::string text = Capture("pdftotext -layout '" + file + "' -");
    EXPECT_NE(text.find(std::string("Fréquence cardiaque ") + c.expectedText), std::string::npos)
        << text;
  }
}

TEST(PagePainterTest, ACancelledPrintJobLeavesNoDocument) {
  QTemporaryDir dir;
  testing::PagedReport report(5);
  report.prepare();
  const QString path = dir.filePath("cancelled.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  int heard = 0;
  EXPECT_THROW(PrintReportPages(printer, report.pages(),
                                [&](int done, int total) {
                                  EXPECT_EQ(total, 5);
                                  heard = done;
                                  if (done == 2) throw ReportCancelled();
                                }),
               ReportCancelled);
  EXPECT_EQ(heard, 2);
  const std::string info = Capture("pdfinfo '" + path.toStdString() + "' 2>&1");
  EXPECT_EQ(PdfPageCount(info), -1) << info;
}

}  // namespace
}  // namespace brelvane
