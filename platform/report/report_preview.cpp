/*
 * Shows the pages of a Report in a dialog while the report may still be laying them out. A
 * zero-interval timer calls continueRun, which adds a slice of pages to the report; the view holds
 * only a pointer into that growing vector, so the pointer is renewed after each slice. Page
 * changes go through setCurrentPage and zoom changes through applyZoom, and both end in
 * updateControls, which derives the label, buttons and zoom box from the current state. Printing
 * and saving first call completeRun, so the timer is stopped before they walk the data.
 */
#include "platform/report/report_preview.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/report/page_painter.h"
#include "platform/report/report.h"
#include "platform/widgets/message_box.h"

namespace brelvane {

namespace {

// How long each slice of a run behind the window may take: the window stays responsive.
constexpr int kSliceMs = 40;

// Same order as the zoom box, whose first two entries are the fitting modes: entry 5 is
// kPercents[3], 100 %. The constructor and updateControls both rely on this offset of 2.
constexpr double kPercents[] = {25, 50, 75, 100, 150, 200, 300};
constexpr double kMinPercent = 10;
// Bounds for percentages only; the fitting modes are held by the lower limit in applyZoom.
constexpr double kMaxPercent = 400;

}  // namespace

ReportPageView::ReportPageView(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent has to cover the whole widget itself, which
  // its first fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The page is borrowed, not copied: it must outlive its display or be replaced through rebind or
// setPage. Null shows an empty desk.
void ReportPageView::setPage(const ReportPage* page) {
  page_ = page;
  updateGeometry();
  // The scroll area does not resize its widget, so the view takes its new size itself.
  resize(sizeHint());
  update();
}

void ReportPageView::setScale(double pixelsPerMm) {
  scale_ = pixelsPerMm;
  updateGeometry();
  resize(sizeHint());
  update();
}

// Without a page the size is that of an A4 sheet. At 2 pixels per millimetre that gives 210 * 2 +
// 24 = 444 by 297 * 2 + 24 = 618. Rounding up keeps the last partial pixel of the paper inside the
// widget.
QSize ReportPageView::sizeHint() const {
  const double w = page_ ? page_->widthMm : 210;
  const double h = page_ ? page_->heightMm : 297;
  return QSize(static_cast<int>(std::ceil(w * scale_)) + 2 * kDeskMargin,
               static_cast<int>(std::ceil(h * scale_)) + 2 * kDeskMargin);
}

void ReportPageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(128, 128, 128));
  if (!page_) return;
  const QRectF paper(kDeskMargin, kDeskMargin, page_->widthMm * scale_, page_->heightMm * scale_);
  painter.fillRect(paper.translated(4, 4), QColor(64, 64, 64));
  painter.fillRect(paper, Qt::white);
  // Moves the origin to the paper's corner, since the page's items are placed from there and not
  // from the desk.
  painter.translate(paper.topLeft());
  PaintReportPage(painter, *page_, scale_);
}

ReportPreview::ReportPreview(Report& report, QWidget* parent) : QDialog(parent), report_(report) {
  setWindowTitle(QStringLiteral("BRELVANE -") + QString::fromStdString(report.title()));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);

  auto makeButton = [this](const QString& text, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setMinimumWidth(32);
    return b;
  };
  first_ = makeButton(QStringLiteral("|<"), QStringLiteral("Première page"));
  prior_ = makeButton(QStringLiteral("<"), QStringLiteral("Page précédente"));
  next_ = makeButton(QStringLiteral(">"), QStringLiteral("Page suivante"));
  last_ = makeButton(QStringLiteral(">|"), QStringLiteral("Dernière page"));
  pageLabel_ = new QLabel(this);
  pageLabel_->setMinimumWidth(200);
  pageLabel_->setAlignment(Qt::AlignCenter);
  auto* zoomOutButton = makeButton(QStringLiteral("-"), QStringLiteral("Réduire"));
  auto* zoomInButton = makeButton(QStringLiteral("+"), QStringLiteral("Agrandir"));
  zoom_ = new QComboBox(this);
  zoom_->addItem(QStringLiteral("Page entière"));
  zoom_->addItem(QStringLiteral("Largeur de page"));
  for (double p : kPercents) zoom_->addItem(QStringLiteral("%1 %").arg(p));
  print_ = new QPushButton(QStringLiteral("&Imprimer..."), this);
  save_ = new QPushButton(QStringLiteral("&Enregistrer..."), this);
  close_ = new QPushButton(QStringLiteral("&Fermer"), this);
  // In a dialog, Enter would otherwise press one of these buttons.
  for (QPushButton* b : {print_, save_, close_}) b->setAutoDefault(false);
  // Decided once, here: a save command installed while the window is open does not bring the
  // button up.
  save_->setVisible(static_cast<bool>(report_.previewSaveCommand()));

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(6, 4, 6, 4);
  for (QWidget* w : std::initializer_list<QWidget*>{first_, prior_, pageLabel_, next_, last_})
    bar->addWidget(w);
  bar->addSpacing(16);
  bar->addWidget(zoomOutButton);
  bar->addWidget(zoom_);
  bar->addWidget(zoomInButton);
  bar->addStretch(1);
  bar->addWidget(print_);
  bar->addWidget(save_);
  bar->addWidget(close_);

  view_ = new ReportPageView;
  scroll_ = new QScrollArea(this);
  // The scroll area becomes the owner of the view, which was created without a parent.
  scroll_->setWidget(view_);
  scroll_->setAlignment(Qt::AlignCenter);
  scroll_->setBackgroundRole(QPalette::Dark);
  // With the focus, the scroll area would use the paging keys to scroll, and keyPressEvent would
  // not get them.
  scroll_->setFocusPolicy(Qt::NoFocus);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(bar);
  layout->addWidget(scroll_, 1);

  connect(first_, &QToolButton::clicked, this, [this] { setCurrentPage(0); });
  connect(prior_, &QToolButton::clicked, this, [this] { setCurrentPage(current_ - 1); });
  connect(next_, &QToolButton::clicked, this, [this] { setCurrentPage(current_ + 1); });
  connect(last_, &QToolButton::clicked, this, [this] { setCurrentPage(pageCount() - 1); });
  connect(zoomInButton, &QToolButton::clicked, this, &ReportPreview::zoomIn);
  connect(zoomOutButton, &QToolButton::clicked, this, &ReportPreview::zoomOut);
  // `activated` comes only from a choice by the user, so updateControls can set the index without
  // starting another zoom.
  connect(zoom_, &QComboBox::activated, this, [this](int index) {
    if (index == 0) {
      setZoomMode(zmWholePage);
    } else if (index == 1) {
      setZoomMode(zmPageWidth);
    } else {
      setZoomPercent(kPercents[index - 2]);
    }
  });
  connect(print_, &QPushButton::clicked, this, &ReportPreview::printWithDialog);
  connect(save_, &QPushButton::clicked, this, &ReportPreview::save);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);

  // A window that shows a whole A4 page at a readable size, within the screen.
  QSize size(820, 980);
  if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    // At most nine tenths of the free screen: with 1366 by 768 available, the window opens at 820
    // by 691.
    size = size.boundedTo(QSize(avail.width() * 9 / 10, avail.height() * 9 / 10));
  }
  resize(size);
  setCurrentPage(0);

  runTimer_ = new QTimer(this);
  // An interval of 0 fires whenever the event loop has no other events waiting, so clicks and
  // repaints get their turn between slices.
  runTimer_->setInterval(0);
  connect(runTimer_, &QTimer::timeout, this, &ReportPreview::continueRun);
  if (report_.preparing()) runTimer_->start();
}

bool ReportPreview::running() const {
  return report_.preparing();
}

void ReportPreview::continueRun() {
  // Stays true when prepareSome throws, so a cancelled or failed run stops the timer just as a
  // finished one does.
  bool finished = true;
  try {
    finished = report_.prepareSome(kSliceMs);
  } catch (const ReportCancelled&) {
  } catch (const std::exception& e) {
    // Stopped before the message because a modal box runs an event loop, in which the timer would
    // tick again.
    runTimer_->stop();
    showError(QString::fromStdString(e.what()));
  }
  if (finished) runTimer_->stop();
  if (pageCount() > 0) view_->rebind(&report_.pages()[current_]);
  updateControls();
}

bool ReportPreview::completeRun() {
  if (!report_.preparing()) return true;
  // The progress window processes events while the rest is laid out; a running timer would then
  // enter prepareSome in the middle of that walk.
  runTimer_->stop();
  bool complete = true;
  try {
    report_.finishPreparing();
  } catch (const ReportCancelled&) {
    complete = false;
  } catch (const std::exception& e) {
    complete = false;
    showError(QString::fromStdString(e.what()));
  }
  if (pageCount() > 0) view_->rebind(&report_.pages()[current_]);
  updateControls();
  return complete;
}

// Accepting, rejecting and closing the dialog all pass here, so no slice starts once the window is
// closing. The run itself is dropped by Report::preview.
void ReportPreview::done(int result) {
  runTimer_->stop();
  QDialog::done(result);
}

ReportPreview::~ReportPreview() = default;

int ReportPreview::pageCount() const {
  return static_cast<int>(report_.pages().size());
}

// Out-of-range indexes are clamped, so callers can pass current_ - 1 or current_ + 1 unchecked:
// with 3 pages, index 3 shows page index 2. With no page, current_ is 0 and the view gets null.
void ReportPreview::setCurrentPage(int index) {
  const int count = pageCount();
  current_ = std::clamp(index, 0, std::max(count - 1, 0));
  view_->setPage(count > 0 ? &report_.pages()[current_] : nullptr);
  scroll_->verticalScrollBar()->setValue(0);
  updateControls();
}

void ReportPreview::updateControls() {
  const int count = pageCount();
  QString label = count > 0 ? QStringLiteral("Page %1 sur %2").arg(current_ + 1).arg(count)
                            : QStringLiteral("Aucune page");
  if (report_.preparing()) label += QStringLiteral(" (mise en page...)");
  pageLabel_->setText(label);
  first_->setEnabled(current_ > 0);
  prior_->setEnabled(current_ > 0);
  next_->setEnabled(current_ + 1 < count);
  last_->setEnabled(current_ + 1 < count);
  print_->setEnabled(count > 0);
  if (mode_ == zmWholePage) {
    zoom_->setCurrentIndex(0);
  } else if (mode_ == zmPageWidth) {
    zoom_->setCurrentIndex(1);
  } else {
    // Exact comparison works for an entry picked in the box, because percent_ then holds that same
    // constant. Zooming in from 100 gives 125, which is not in the list: the box goes to no entry
    // and shows "125 %" as its placeholder.
    const auto* it = std::find(std::begin(kPercents), std::end(kPercents), percent_);
    if (it != std::end(kPercents)) {
      zoom_->setCurrentIndex(2 + static_cast<int>(it - std::begin(kPercents)));
    } else {
      zoom_->setCurrentIndex(-1);
      zoom_->setPlaceholderText(QStringLiteral("%1 %").arg(std::round(percent_)));
    }
  }
}

double ReportPreview::pixelsPerMmAt100() const {
  // 25.4 millimetres to the inch: a 96 dpi screen gives about 3.78 pixels per millimetre.
  return logicalDpiX() / 25.4;
}

double ReportPreview::zoomPercent() const {
  // Read back from the view, not from percent_, so it is also right in the fitting modes, where
  // percent_ keeps an older value.
  return view_->scale() / pixelsPerMmAt100() * 100.0;
}

void ReportPreview::setZoomMode(ZoomMode mode) {
  mode_ = mode;
  applyZoom();
}

// Leaves any fitting mode. Zooming in from 300 gives 375, then 468.75, which is cut to 400.
void ReportPreview::setZoomPercent(double percent) {
  percent_ = std::clamp(percent, kMinPercent, kMaxPercent);
  mode_ = zmPercent;
  applyZoom();
}

void ReportPreview::zoomIn() {
  setZoomPercent(zoomPercent() * 1.25);
}
void ReportPreview::zoomOut() {
  setZoomPercent(zoomPercent() / 1.25);
}

// Turns the mode into a scale for the view. The fitting modes depend on the viewport and the
// current page, so they are worked out again at each call; the percentage depends on the screen
// alone.
void ReportPreview::applyZoom() {
  const ReportPage* page = pageCount() > 0 ? &report_.pages()[current_] : nullptr;
  const double w = page ? page->widthMm : 210;
  const double h = page ? page->heightMm : 297;
  const QSize area = scroll_->viewport()->size();
  const double room = 2.0 * ReportPageView::kDeskMargin + 4;
  double scale = pixelsPerMmAt100() * percent_ / 100.0;
  if (mode_ == zmWholePage) {
    // The tighter direction decides. An 800 by 900 viewport leaves 772 by 872 after the 28 pixels
    // of room: 3.68 across and 2.94 down for A4, so 2.94 is used.
    scale = std::min((area.width() - room) / w, (area.height() - room) / h);
  } else if (mode_ == zmPageWidth) {
    // Room for the vertical scroll bar is set aside even when it is hidden: its appearance would
    // narrow the viewport and bring up a horizontal bar too.
    scale = (area.width() - room - scroll_->verticalScrollBar()->sizeHint().width()) / w;
  }
  // A viewport smaller than the margins would give a zero or negative scale.
  view_->setScale(std::max(scale, 0.2));
  updateControls();
}

void ReportPreview::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A fixed percentage does not depend on the window's size.
  if (mode_ != zmPercent) applyZoom();
}

void ReportPreview::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The constructor sets no scale, since the viewport gets its real size from the layout; the
  // first fit is made here.
  applyZoom();
}

void ReportPreview::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_PageDown:
      setCurrentPage(current_ + 1);
      return;
    case Qt::Key_PageUp:
      setCurrentPage(current_ - 1);
      return;
    case Qt::Key_Home:
      setCurrentPage(0);
      return;
    case Qt::Key_End:
      setCurrentPage(pageCount() - 1);
      return;
    case Qt::Key_Plus:
      zoomIn();
      return;
    case Qt::Key_Minus:
      zoomOut();
      return;
    default:
      // Other keys keep their dialog meaning, such as Escape to close.
      QDialog::keyPressEvent(event);
  }
}

namespace {

// An empty function stands for the default source, here and in PdfChooserStore; the test is made
// at each print.
ReportPreview::PrinterNames& PrinterNamesStore() {
  static ReportPreview::PrinterNames names;
  return names;
}

ReportPreview::PdfFileChooser& PdfChooserStore() {
  static ReportPreview::PdfFileChooser chooser;
  return chooser;
}

// Empty when the user cancels. The default suffix completes a name typed without an extension.
QString ChoosePdfFile(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral(" Imprimer dans un fichier PDF"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("Fichiers PDF (*.pdf)"));
  dialog.setDefaultSuffix(QStringLiteral("pdf"));
  dialog.setDirectory(QDir::homePath());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace

ReportPreview::PrinterNames ReportPreview::SetPrinterNames(PrinterNames names) {
  // Taken out before the store is overwritten, so the caller can put it back later.
  PrinterNames previous = std::move(PrinterNamesStore());
  PrinterNamesStore() = std::move(names);
  return previous;
}

ReportPreview::PdfFileChooser ReportPreview::SetPdfFileChooser(PdfFileChooser chooser) {
  PdfFileChooser previous = std::move(PdfChooserStore());
  PdfChooserStore() = std::move(chooser);
  return previous;
}

void ReportPreview::printWithDialog() {
  // Comes before the dialog because the page range offered there needs the final page count.
  if (!completeRun() || pageCount() == 0) return;
  // Without a printer the print dialog only waits for the print system to answer, unpainted,
  // and then offers nothing to print on: say so, and offer a PDF file instead.
  const QStringList printers =
      PrinterNamesStore() ? PrinterNamesStore()() : QPrinterInfo::availablePrinterNames();
  if (printers.isEmpty()) {
    if (ShowMessageBox(QStringLiteral("Aucune imprimante n'est installée sur ce poste.\n\n"
                                      "Voulez-vous imprimer dans un fichier PDF, que vous "
                                      "pourrez imprimer depuis un autre poste ?"),
                       mkConfirmation, mbYesNo, this) != maYes)
      return;
    const QString path = PdfChooserStore() ? PdfChooserStore()(this) : ChoosePdfFile(this);
    if (path.isEmpty()) return;
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setOutputFileName(path);
    printOn(pdf);
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setCopyCount(1);
  printer.setDuplex(QPrinter::DuplexNone);
  printer.setPaperSource(QPrinter::Auto);
  printer.setPrintRange(QPrinter::AllPages);
  printer.setPageSize(QPageSize(QPageSize::A4));
  // Presets the whole report as the range; setMinMax below then keeps the user's choice within it.
  printer.setFromTo(1, pageCount());
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(QStringLiteral("Imprimer"));
  dialog.setMinMax(1, pageCount());
  dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintToFile |
                    QAbstractPrintDialog::PrintCollateCopies |
                    QAbstractPrintDialog::PrintShowPageSize);
  if (dialog.exec() != QDialog::Accepted) return;
  printOn(printer);
}

// Exceptions end here because Qt does not support letting them pass from a slot through its event
// loop.
void ReportPreview::printOn(QPrinter& printer) {
  try {
    report_.print(printer);
  } catch (const ReportCancelled&) {
    // The user stopped the job: nothing to report.
  } catch (const std::exception& e) {
    showError(QString::fromStdString(e.what()));
  }
}

void ReportPreview::save() {
  const PreviewSaveCommand command = report_.previewSaveCommand();
  // Cancelling the rest of the layout also cancels the save, before the command asks for anything.
  if (!command || !completeRun()) return;
  try {
    command(report_, this);
  } catch (const ReportCancelled&) {
    // The user stopped the run: nothing to report.
  } catch (const std::exception& e) {
    showError(QString::fromStdString(e.what()));
  }
}

void ReportPreview::showError(const QString& text) {
  ShowErrorBox(text, this);
}

}  // namespace brelvane
