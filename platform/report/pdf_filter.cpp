/*
 * Draws each page with a QPainter on a QPdfWriter, whose bytes pass through a small device into
 * the base class's write. writeBegin builds the device and the writer; the painter starts with the
 * first page, or in writeEnd if there was none, and stays active across pages. Since write may
 * throw inside Qt, the device keeps the exception and the filter's methods check for it after Qt
 * returns.
 */
#include "platform/report/pdf_filter.h"

#include <QIODevice>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <exception>

#include "platform/report/page_painter.h"

namespace brelvane {

// Hands what the PDF writer produces to the filter's file. A write that fails cannot travel as
// an exception through Qt's code: it is kept and thrown again once the writer has returned.
class PdfFilter::Device : public QIODevice {
 public:
  explicit Device(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {
    open(QIODevice::WriteOnly);
  }
  bool isSequential() const override { return true; }
  std::exception_ptr error() const { return error_; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  // After a failure the sink is not called again, so the first exception is the one kept and
  // nothing is written after a gap.
  qint64 writeData(const char* data, qint64 size) override {
    if (error_) return -1;
    try {
      sink_(std::string_view(data, static_cast<std::size_t>(size)));
    } catch (...) {
      error_ = std::current_exception();
      return -1;
    }
    return size;
  }

 private:
  std::function<void(std::string_view)> sink_;
  std::exception_ptr error_;
};

namespace {

QPageSize pageSizeOf(double widthMm, double heightMm) {
  return QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter, QString(),
                   QPageSize::FuzzyMatch);
}

}  // namespace

PdfFilter::PdfFilter(std::string path, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)) {}

PdfFilter::~PdfFilter() {
  // The painter ends before the writer it paints on, the writer before its device.
  painter_.reset();
  writer_.reset();
  device_.reset();
}

void PdfFilter::rethrowDeviceError() {
  if (device_ && device_->error()) std::rethrow_exception(device_->error());
}

void PdfFilter::writeBegin(const ReportDocumentInfo& info) {
  device_ = std::make_unique<Device>([this](std::string_view bytes) { write(bytes); });
  writer_ = std::make_unique<QPdfWriter>(device_.get());
  writer_->setPdfVersion(QPagedPaintDevice::PdfVersion_1_4);
  writer_->setResolution(kResolution);
  writer_->setTitle(QString::fromStdString(info.title));
  writer_->setCreator(QString::fromStdString(info.creator));
  // The first page sets its own layout before painting starts, so this one decides the paper only
  // when no page is written.
  writer_->setPageLayout(QPageLayout(pageSizeOf(info.pageWidthMm, info.pageHeightMm),
                                     info.portrait ? QPageLayout::Portrait : QPageLayout::Landscape,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
}

void PdfFilter::writePage(const ReportPage& page) {
  QPageLayout layout(pageSizeOf(page.widthMm, page.heightMm),
                     page.widthMm > page.heightMm ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  // Qt applies a layout to the page opened next, so it is set before begin for the first page and
  // before newPage for the others.
  if (!painter_) {
    writer_->setPageLayout(layout);
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(writer_.get())) {
      // The kept exception holds the actual cause, so it goes before the general message.
      rethrowDeviceError();
      throw ExportError("Impossible d'écrire le fichier " + path());
    }
  } else {
    writer_->setPageLayout(layout);
    if (!writer_->newPage()) {
      rethrowDeviceError();
      throw ExportError("Impossible d'écrire le fichier " + path());
    }
  }
  // 600 / 25.4 is about 23.62 units per mm, so 210 mm span about 4961 units.
  PaintReportPage(*painter_, page, kResolution / 25.4);
  rethrowDeviceError();
}

void PdfFilter::writeEnd() {
  if (!painter_) {
    // A run without pages still gives a document: one blank page.
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(writer_.get())) {
      rethrowDeviceError();
      throw ExportError("Impossible d'écrire le fichier " + path());
    }
  }
  // Ending the painter makes the writer finish the document, which still sends bytes to the
  // device, hence the last check.
  painter_->end();
  rethrowDeviceError();
}

}  // namespace brelvane
