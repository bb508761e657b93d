// The preview window of a report: shows its prepared pages one at a time, opens zoomed so
// that the whole page fits, pages forward and back, zooms, prints through the print dialog
// (printer, copies, page range) and, when the report has a save command, saves.
//
//   report.preview(parent);       // runs the report and shows this window modally
//
// Keys: Page Down / Page Up next and previous page, Home / End first and last, + and - zoom.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QPrinter;
class QTimer;

namespace brelvane {

class Report;
struct ReportPage;

// Paints one page at a scale, on a grey desk with the paper's shadow.
class ReportPageView : public QWidget {
  Q_OBJECT
 public:
  explicit ReportPageView(QWidget* parent = nullptr);
  void setPage(const ReportPage* page);
  // The same page at a new address (the pages' vector grew): nothing to repaint.
  void rebind(const ReportPage* page) { page_ = page; }
  // Screen pixels per millimetre.
  void setScale(double pixelsPerMm);
  double scale() const { return scale_; }
  QSize sizeHint() const override;

  static constexpr int kDeskMargin = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ReportPage* page_ = nullptr;
  double scale_ = 1;
};

class ReportPreview : public QDialog {
  Q_OBJECT
 public:
  enum ZoomMode { zmWholePage, zmPageWidth, zmPercent };

  ReportPreview(Report& report, QWidget* parent = nullptr);
  ~ReportPreview() override;

  int pageCount() const;
  // 0-based.
  int currentPage() const { return current_; }
  void setCurrentPage(int index);
  ZoomMode zoomMode() const { return mode_; }
  // Percent of the paper's real size on this screen.
  double zoomPercent() const;
  void setZoomMode(ZoomMode mode);
  void setZoomPercent(double percent);
  void zoomIn();
  void zoomOut();
  ReportPageView* pageView() const { return view_; }

  // The print command: the print dialog, then the pages it chose on the printer it chose.
  // Without any printer on this machine the user is told so and may print to a PDF file.
  void printWithDialog();
  // Where the names of this machine's printers come from, and the choice of the PDF file the
  // pages go to when there is none (a file dialog); tests replace them. Empty puts back the
  // default. Each returns the previous one.
  using PrinterNames = std::function<QStringList()>;
  static PrinterNames SetPrinterNames(PrinterNames names);
  using PdfFileChooser = std::function<QString(QWidget* parent)>;
  static PdfFileChooser SetPdfFileChooser(PdfFileChooser chooser);
  // Prints on a printer set up by the caller (the dialog's settings, or a test's PDF file).
  void printOn(QPrinter& printer);
  void save();
  // Whether the report's run is still laying out pages behind the window.
  bool running() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyZoom();
  // Lays out the next slice of pages of the run under way.
  void continueRun();
  // Finishes the run (print and save need every page); false when the user cancelled it.
  bool completeRun();
  void done(int result) override;
  void updateControls();
  double pixelsPerMmAt100() const;
  // Shows what a command threw, as every uncaught error of the program is shown.
  void showError(const QString& text);

  Report& report_;
  int current_ = 0;
  ZoomMode mode_ = zmWholePage;
  double percent_ = 100;
  QScrollArea* scroll_ = nullptr;
  ReportPageView* view_ = nullptr;
  QToolButton* first_ = nullptr;
  QToolButton* prior_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* last_ = nullptr;
  QLabel* pageLabel_ = nullptr;
  QComboBox* zoom_ = nullptr;
  QPushButton* print_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* close_ = nullptr;
  QTimer* runTimer_ = nullptr;
};

}  // namespace brelvane
