// brelvane-report: either report of the program into a file of any export kind, without a
// display, so that a practice can export its list from a script.
//
//   brelvane-report list  --kind KIND --output FILE [DIR]
//   brelvane-report sheet --kind KIND --output FILE [--name NOM [--first PRENOM]] [DIR]
//   brelvane-report history --name NOM --first PRENOM --kind KIND --output FILE [DIR]
//   brelvane-report --help
//
// KIND is csv, doc, html, pdf, rtf, txt, xls or xml; the kind decides the content whatever
// FILE's extension. `list` is the exam list of every exam in name order; `sheet` the exam sheet
// of the first exam in name order whose name (and first name) match, ignoring case, or of the
// first exam without --name; `history` the evolution of the QTc of one patient (every exam whose
// name equals NOM as the name index compares names and whose first name is PRENOM, blanks at
// the end ignored), status 1 when no exam matches. DIR is the data folder (BRELVANE_DATA_DIR, else
// $HOME/Brelvane/); a relative DIR or FILE counts from the current folder. The table is opened
// shared, as the program opens it, and left as it was. --wait SECONDS bounds a wait for a lock
// that another program holds (default: as long as it takes; a wait of more than two seconds
// is told once on standard error). Errors go to standard error; the exit status is 0 on
// success, 1 when the export failed (a wait given up included), 2 for a wrong command line.
#include <QApplication>
#include <QString>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/app_windows.h"
#include "app/exam_table.h"
#include "lists/export_report.h"
#include "lists/history_data.h"
#include "lists/history_report.h"
#include "platform/data/fields.h"
#include "tools/lock_wait_option.h"

namespace {

using namespace brelvane;

constexpr const char* kUsage =
    "usage: brelvane-report list --kind KIND --output FILE [DIR]\n"
    "       brelvane-report sheet --kind KIND --output FILE [--name NOM [--first PRENOM]] [DIR]\n"
    "       brelvane-report history --name NOM --first PRENOM --kind KIND --output FILE [DIR]\n"
    "       brelvane-report --help\n"
    "KIND: csv, doc, html, pdf, rtf, txt, xls or xml\n"
    "both take --wait SECONDS (how long to wait for another program's lock)\n";

int Usage(const std::string& problem) {
  std::cerr << "brelvane-report: " << problem << "\n" << kUsage;
  return 2;
}

const std::map<std::string, ExportKind> kKinds = {
    {"csv", ExportKind::ekCsv},   {"doc", ExportKind::ekWord}, {"html", ExportKind::ekHtml},
    {"pdf", ExportKind::ekPdf},   {"rtf", ExportKind::ekRtf},  {"txt", ExportKind::ekText},
    {"xls", ExportKind::ekExcel}, {"xml", ExportKind::ekXml},
};

struct Options {
  std::string report;
  std::optional<ExportKind> kind;
  std::string output;
  std::optional<std::string> name;
  std::optional<std::string> first;
  std::optional<std::string> folder;
};

bool SameName(const std::string& stored, const std::string& wanted) {
  return QString::fromStdString(stored).trimmed().compare(QString::fromStdString(wanted).trimmed(),
                                                          Qt::CaseInsensitive) == 0;
}

// Moves to the first exam in name order that matches; false when none does.
bool FindExam(DbfDataset& dbf1, const std::string& name, const std::optional<std::string>& first) {
  // A walk from the first row that writes nothing: in read batches, as a listing walks.
  const DbfDataset::ReadBatch batch(dbf1);
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) {
    if (!SameName(dbf1.fieldByName("NOM").asString(), name)) continue;
    if (first && !SameName(dbf1.fieldByName("PRENOM").asString(), *first)) continue;
    return true;
  }
  return false;
}

int Run(const Options& options) {
  std::string folder =
      std::filesystem::absolute(ExamDataFolder(options.folder)).lexically_normal().string();
  if (folder.back() != '/') folder += '/';
  if (options.report == "history") {
    // One patient's key range: the table is read, never moved or written.
    HistoryReader reader(folder);
    const PatientHistory history = reader.read(*options.name, *options.first);
    if (history.empty()) {
      std::cerr << "brelvane-report: no exam of \"" << *options.name << " " << *options.first
                << "\" in " << folder << "\n";
      return 1;
    }
    ReportCredits credits;
    credits.authorLine = std::string("Logiciel développé par ") + kAuthor;
    HistoryReport report(credits);
    report.setShowProgress(false);
    report.setHistory(history);
    ExportReport(report, options.output, static_cast<int>(*options.kind));
    return 0;
  }
  // The program's own windows, made as at start-up but never shown: the reports then run with
  // the exam table, the main window's charts (the sheet copies them) and the credit lines
  // exactly as the program has them.
  Form1Options windowOptions;
  windowOptions.dataFolder = folder;
  std::unique_ptr<AppWindows> windows = CreateAppWindows(windowOptions);
  // What the opening mended by itself (a damaged index rebuilt) is said, not kept quiet.
  for (const QString& notice : windows->openNotices)
    std::cerr << "brelvane-report: " << notice.toStdString() << "\n";
  DbfDataset& dbf1 = windows->form1->Dbf1();
  const int index = static_cast<int>(*options.kind);
  if (options.report == "list") {
    windows->examListReport->setShowProgress(false);
    ExportReport(*windows->examListReport, options.output, index);
    return 0;
  }
  dbf1.first();
  if (options.name && !FindExam(dbf1, *options.name, options.first)) {
    std::cerr << "brelvane-report: no exam named \"" << *options.name
              << (options.first ? " " + *options.first : std::string()) << "\" in " << folder
              << "\n";
    return 1;
  }
  windows->examSheetReport->setShowProgress(false);
  ExportReport(*windows->examSheetReport, options.output, index);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  Options options;
  std::optional<double> waitSeconds;
  if (const std::optional<std::string> problem = TakeWaitOption(args, waitSeconds))
    return Usage(*problem);
  if (args.empty()) return Usage("which report: list, sheet or history");
  options.report = args[0];
  if (options.report != "list" && options.report != "sheet" && options.report != "history") {
    return Usage("unknown report \"" + options.report + "\"");
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)what;
      return args[++i];
    };
    if (a == "--kind" || a == "--output" || a == "--name" || a == "--first") {
      std::optional<std::string> v = value(a.c_str());
      if (!v) return Usage(a + " needs a value");
      if (a == "--kind") {
        auto kind = kKinds.find(*v);
        if (kind == kKinds.end()) return Usage("unknown kind \"" + *v + "\"");
        options.kind = kind->second;
      } else if (a == "--output") {
        options.output = *v;
      } else if (a == "--name") {
        options.name = *v;
      } else {
        options.first = *v;
      }
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else if (!options.folder) {
      options.folder = a;
    } else {
      return Usage("one data folder only");
    }
  }
  if (!options.kind) return Usage("--kind is missing");
  if (options.output.empty()) return Usage("--output is missing");
  if (options.report == "list" && (options.name || options.first)) {
    return Usage("--name and --first choose the exam of a sheet");
  }
  if (options.first && !options.name) return Usage("--first goes with --name");
  if (options.report == "history" && (!options.name || !options.first)) {
    return Usage("the history needs --name and --first");
  }

  // No display is needed, whatever the session has; and the toolkit's notes about the session
  // (no runtime folder, no display) are no concern of a script's.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << text.toStdString() << "\n";
  });
  QApplication app(argc, argv);
  SetUpApplication();
  ToolLockWaitObserver lockWaits("brelvane-report", waitSeconds, std::cerr);
  const ScopedLockWaitObserver observing(&lockWaits);
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::cerr << "brelvane-report: " << e.what() << "\n";
    return 1;
  }
}
