// A small report for the engine's tests: without a data set, OnNeedData asks for `bands`
// detail bands, each taller than half a page and so on a page of its own, its label naming
// its page.
#pragma once

#include <string>

#include "platform/report/report.h"

namespace brelvane::testing {

class PagedReport : public Report {
 public:
  explicit PagedReport(int bands = 2) : bands_(bands) {
    layout().title = " Aperçu avant impression";
    ReportElement& label =
        layout()
            .addBand("DetailBand1", BandType::btDetail, 250)
            .addText("Label", ElementKind::ekLabel, {10, 10, 100, 6}, "", Arial(12));
    layout().onNeedData = [this, &label](bool& more) {
      ++calls;
      label.caption = "Fréquence cardiaque page " + std::to_string(calls);
      if (!more && calls <= bands_) more = true;
    };
    setShowProgress(false);
  }
  int calls = 0;

 private:
  int bands_;
};

}  // namespace brelvane::testing
