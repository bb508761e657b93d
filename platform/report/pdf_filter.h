// PDF: one document, one PDF page per report page at the page's paper size, drawn by the same
// page painter as the preview and the printer, so that texts and pictures stand where they
// print. Pictures are stored compressed; a picture that prints on every page is stored once.
#pragma once

#include <memory>

#include "platform/report/core/export_file.h"

class QPainter;
class QPdfWriter;

namespace brelvane {

class PdfFilter : public ExportFilter {
 public:
  explicit PdfFilter(std::string path, std::shared_ptr<Env> env = Env::System());
  ~PdfFilter() override;

  // Device units per inch of the PDF pages.
  static constexpr int kResolution = 600;

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;

 private:
  class Device;
  void rethrowDeviceError();

  std::unique_ptr<Device> device_;
  std::unique_ptr<QPdfWriter> writer_;
  std::unique_ptr<QPainter> painter_;
};

}  // namespace brelvane
