/*
 * Drives the preview window through real widgets and events: printing without a printer, paging
 * and zoom, and a page run that goes on while the window is open. Some tests build the window
 * themselves and show it without blocking. Others call the report's own preview(), which blocks in
 * a modal window, so the checks must be queued with WhenPreviewShows beforehand. Reports of 400
 * pages serve where the run must still be unfinished when the test looks at it.
 */
#include "platform/report/report_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/widgets/message_box.h"
#include "report_test_support.h"

namespace brelvane {
namespace {

using testing::PagedReport;

// Runs `check` on the preview window once it is up and has satisfied `ready`, then closes it.
void WhenPreviewShows(std::function<bool(ReportPreview&)> ready,
                      std::function<void(ReportPreview&)> check) {
  // The lambda runs after this function has returned, so it holds its own copies of `ready` and
  // `check`. What a caller's check captures by reference must live until preview() returns.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, ready, check] {
    auto* preview = qobject_cast<ReportPreview*>(QApplication::activeModalWidget());
    // Not up yet, or not ready: the timer simply fires again on the next turn of the event loop.
    if (!preview || !ready(*preview)) return;
    // Stopped before the check, so that events processed inside it cannot run it a second time.
    // The timer is in the middle of its own signal here, hence deleteLater and not delete.
    timer->stop();
    timer->deleteLater();
    check(*preview);
    // Ends the modal loop and lets the test go on after preview().
    preview->close();
  });
  timer->start(0);
}

// Without a printer the print button says so at once and offers a PDF file, which then holds
// every page; "Non" prints nothing.
TEST(ReportPreviewTest, WithoutAPrinterPrintOffersAPdfFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("fiche.pdf");
  // The setters return the function that was in place, which is put back at the end because the
  // setting outlives this window.
  auto previousNames = ReportPreview::SetPrinterNames([] { return QStringList(); });
  int chosen = 0;
  auto previousChooser = ReportPreview::SetPdfFileChooser([&](QWidget*) {
    ++chosen;
    return path;
  });
  PagedReport report;
  report.prepare();
  ReportPreview preview(report);
  preview.show();
  QApplication::processEvents();
  QPushButton* print = nullptr;
  // The button is found by its caption, with the & that marks its shortcut key.
  for (QPushButton* b : preview.findChildren<QPushButton*>())
    if (b->text() == "&Imprimer...") print = b;
  ASSERT_NE(print, nullptr);
  // "Non" comes first, while the file does not exist yet; after "Oui" its absence could no longer
  // be checked. `chosen` counts over both rounds, so it is 0 and then 1.
  for (MessageAnswer answer : {maNo, maYes}) {
    SCOPED_TRACE(answer);
    ScriptedMessageBoxes boxes({answer});
    QTest::mouseClick(print, Qt::LeftButton);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].kind, mkConfirmation);
    EXPECT_EQ(boxes.texts()[0],
              "Aucune imprimante n'est installée sur ce poste.\n\nVoulez-vous imprimer dans un "
              "fichier PDF, que vous pourrez imprimer depuis un autre poste ?");
    EXPECT_EQ(chosen, answer == maYes ? 1 : 0);
    EXPECT_EQ(QFileInfo::exists(path), answer == maYes);
  }
  QFile pdf(path);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-"));
  // The character after /Page is part of the pattern so that the /Type /Pages node of the page
  // tree is not counted.
  EXPECT_EQ(
      bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 2)
      << "both pages";
  ReportPreview::SetPrinterNames(std::move(previousNames));
  ReportPreview::SetPdfFileChooser(std::move(previousChooser));
}

TEST(ReportPreviewTest, PreviewOpensOnTheWholeFirstPageAndPages) {
  PagedReport report;
  report.prepare();
  ReportPreview preview(report);
  preview.show();
  QApplication::processEvents();
  EXPECT_TRUE(preview.windowTitle().endsWith(" Aperçu avant impression"));
  EXPECT_EQ(preview.pageCount(), 2);
  EXPECT_EQ(preview.currentPage(), 0);
  EXPECT_EQ(preview.zoomMode(), ReportPreview::zmWholePage);
  EXPECT_FALSE(preview.isMaximized());
  // The whole page is inside the visible area.
  const QSize page = preview.pageView()->size();
  const QWidget* viewport = preview.pageView()->parentWidget();
  EXPECT_LE(page.width(), viewport->width());
  EXPECT_LE(page.height(), viewport->height());

  // Page numbers start at 0, so a request beyond the end stops at page 1, the last of two.
  preview.setCurrentPage(5);
  EXPECT_EQ(preview.currentPage(), 1);
  const double before = preview.zoomPercent();
  preview.zoomIn();
  EXPECT_GT(preview.zoomPercent(), before);
  EXPECT_EQ(preview.zoomMode(), ReportPreview::zmPercent);
}

TEST(ReportPreviewTest, TheWindowShowsTheFirstPageWhileTheRunGoesOnBehindIt) {
  PagedReport report(400);
  int pagesWhenShown = 0;
  QString labelWhenShown;
  // Ready at once: the check runs on the first timer tick that finds the window, long before 400
  // pages are laid out.
  WhenPreviewShows([](ReportPreview&) { return true; },
                   [&](ReportPreview& preview) {
                     pagesWhenShown = preview.pageCount();
                     labelWhenShown = preview.findChild<QLabel*>()->text();
                   });
  report.preview();
  EXPECT_GE(pagesWhenShown, 1);
  EXPECT_LT(pagesWhenShown, 400);
  EXPECT_TRUE(labelWhenShown.startsWith("Page 1 sur ")) << labelWhenShown.toStdString();
  EXPECT_TRUE(labelWhenShown.endsWith("(mise en page...)")) << labelWhenShown.toStdString();
  // Closed early: the run stopped where it was.
  EXPECT_FALSE(report.preparing());
  EXPECT_LT(report.pages().size(), 400u);
}

TEST(ReportPreviewTest, TheRunBehindTheWindowEndsWithEveryPage) {
  PagedReport report(30);
  QString label;
  // Waits for the run to finish, so the label has lost its "(mise en page...)" ending and gives
  // the final count.
  WhenPreviewShows([](ReportPreview& preview) { return !preview.running(); },
                   [&](ReportPreview& preview) {
                     preview.setCurrentPage(29);
                     label = preview.findChild<QLabel*>()->text();
                   });
  report.preview();
  EXPECT_EQ(label, "Page 30 sur 30");
  EXPECT_EQ(report.pages().size(), 30u);
  // One call more than there are pages.
  EXPECT_EQ(report.calls, 31);
  ASSERT_EQ(report.pages()[29].items.size(), 1u);
  EXPECT_EQ(report.pages()[29].items[0].text, "Fréquence cardiaque page 30");
}

TEST(ReportPreviewTest, PrintingFromTheWindowFinishesTheRunFirst) {
  PagedReport report(400);
  report.startPreparing();
  // Leaves the run started but unfinished, which the assertion on running() below confirms before
  // anything is printed.
  report.prepareSome(0);
  ReportPreview preview(report);
  ASSERT_TRUE(preview.running());
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  QTemporaryDir dir;
  printer.setOutputFileName(dir.filePath("all.pdf"));
  // Called on the report, not through the window; the preview must still see that the run is over.
  report.print(printer);
  EXPECT_FALSE(preview.running());
  EXPECT_EQ(report.pages().size(), 400u);
}

}  // namespace
}  // namespace brelvane
