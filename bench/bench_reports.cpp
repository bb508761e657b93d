// The exam list report of 10,000 and 100,000 exams: time and peak memory of a run into pages
// held in memory, of a run streamed into a PDF file (QPdfWriter through the page painter, one
// page held at a time), of the CSV export (the endless page in pieces), and of the preview up
// to its first painted page.
//
//   bench_reports                 10,000 and 100,000 exams
//   bench_reports --rows N ...    other table sizes
//
// Each case runs in a child process of its own, so that its peak resident size (getrusage) is
// its own; "open table" is the child that only starts Qt and opens Dbf1, the floor under the
// others.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "dbf/dbf_file.h"
#include "lists/exam_list_report.h"
#include "lists/export_report.h"
#include "platform/report/page_painter.h"
#include "platform/report/report_preview.h"

namespace {

using namespace brelvane;
namespace fs = std::filesystem;

const char* const kSurnames[] = {"MARTIN", "BERNARD", "THOMAS",   "PETIT",   "ROBERT",  "RICHARD",
                                 "DURAND", "DUBOIS",  "MOREAU",   "LAURENT", "SIMON",   "LEFÈVRE",
                                 "GUÉRIN", "ANDRÉ",   "FRANÇOIS", "NOËL",    "LE GALL", "DA SILVA"};
const char* const kFirstNames[] = {"Éric",   "Zoé",      "Léa",  "Hélène",
                                   "Jérôme", "François", "Anne", "Paul"};

// A table of `rows` exams written straight into the file, its index built by one open.
std::string MakeTable(long rows) {
  const std::string folder = bench::NewFolder("brelvane-bench-reports") + "/";
  std::mt19937 random(20260115);
  bench::MakeExamTable(folder, rows, [&]() -> bench::ExamRowValues {
    return {kSurnames[random() % std::size(kSurnames)],
            kFirstNames[random() % std::size(kFirstNames)],
            1940 + static_cast<int>(random() % 60),
            5,
            12,
            2026,
            1,
            15,
            50 + static_cast<std::int64_t>(random() % 70),
            350 + static_cast<std::int64_t>(random() % 100),
            random() % 2 ? "Masculin" : "Féminin"};
  });
  return folder;
}

// The PDF as the export writes it, one page at a time.
class PdfSink : public PageSink {
 public:
  explicit PdfSink(QString path) : writer_(path) {
    writer_.setPageSize(QPageSize(QPageSize::A4));
    writer_.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer_.setResolution(600);
  }
  void begin(const ReportDocumentInfo&) override { painter_.begin(&writer_); }
  void page(const ReportPage& page) override {
    if (pages_++ > 0) writer_.newPage();
    PaintReportPage(painter_, page, writer_.resolution() / 25.4);
  }
  void end() override { painter_.end(); }
  int pages() const { return pages_; }

 private:
  QPdfWriter writer_;
  QPainter painter_;
  int pages_ = 0;
};

double Seconds(const QElapsedTimer& clock) {
  return clock.nsecsElapsed() / 1e9;
}

// One case, in the child: prints its line.
void RunCase(const std::string& name, const std::string& folder, long rows) {
  int argc = 1;
  char arg0[] = "bench_reports";
  char* argv[] = {arg0, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, folder);
  dbf1.open();
  ExamListReport report(dbf1);
  report.setShowProgress(false);
  QElapsedTimer clock;
  clock.start();
  std::string detail;
  if (name == "pages") {
    report.prepare();
    std::size_t items = 0;
    for (const ReportPage& p : report.pages()) items += p.items.size();
    detail = std::to_string(report.pages().size()) + " pages, " + std::to_string(items) + " items";
  } else if (name == "pdf") {
    const std::string path = folder + "list.pdf";
    PdfSink sink(QString::fromStdString(path));
    report.exportTo(sink);
    detail = std::to_string(sink.pages()) + " pages, " +
             std::to_string(fs::file_size(path) / 1024) + " KiB";
  } else if (name == "csv") {
    const std::string path = folder + "list.csv";
    ExportReport(report, path, static_cast<int>(ExportKind::ekCsv));
    detail = std::to_string(fs::file_size(path) / 1024) + " KiB";
  } else if (name == "preview") {
    // What preview() does before its window's event loop: the first page, then the window.
    report.startPreparing();
    report.prepareSome(0);
    ReportPreview preview(report);
    preview.show();
    QApplication::processEvents();
    const QImage shot = preview.pageView()->grab().toImage();
    const double firstPage = Seconds(clock);
    while (preview.running()) QApplication::processEvents();
    char line[160];
    std::snprintf(line, sizeof line,
                  "first page painted after %.3f s (%dx%d px); all %d pages laid out behind it",
                  firstPage, shot.width(), shot.height(), preview.pageCount());
    detail = line;
  } else {
    detail = "Qt started, table open";
  }
  std::printf("%7ld exams  %-12s %8.3f s  %s", rows, name.c_str(), Seconds(clock), detail.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      sizes.push_back(std::strtol(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: bench_reports [--rows N]...\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {10000, 100000};
  int failures = 0;
  for (long rows : sizes) {
    const std::string folder = MakeTable(rows);
    for (const char* name : {"open table", "pages", "pdf", "csv", "preview"}) {
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid < 0) {
        std::perror("fork");
        return 1;
      }
      if (pid == 0) {
        RunCase(name, folder, rows);
        _exit(0);
      }
      int status = 0;
      struct rusage usage {};
      wait4(pid, &status, 0, &usage);
      const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      failures += ok ? 0 : 1;
      std::printf("  peak %ld MiB%s\n", usage.ru_maxrss / 1024, ok ? "" : " (failed)");
    }
    fs::remove_all(folder);
  }
  return failures == 0 ? 0 : 1;
}
