// brelvane-qtc HEART_RATE QT [SEXE]: RR and the six QTc values of one exam, in the order of
// the main window's form, and the title of the QT class when a sex is given (the plain
// "Intervalle QT" for a sex text that is neither Masculin nor Féminin, as on the exam sheet).
#include <charconv>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "app/exam_classification.h"
#include "app/exam_qtc.h"

namespace {

// The stored fields are 16-bit; anything else could not be an exam of the table.
bool parsePositive(const char* text, int& out) {
  const std::string s(text);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0 || v > 32767) return false;
  out = v;
  return true;
}

void usage(std::ostream& out) {
  out << "usage: brelvane-qtc HEART_RATE QT [SEXE]\n"
         "       brelvane-qtc --help\n"
         "  HEART_RATE  beats per minute, a whole number from 1 to 32767\n"
         "  QT          longest QT measured in ms, a whole number from 1 to 32767\n"
         "  SEXE        Masculin or Féminin, to print the class of the QT interval\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brelvane;
  // Asked for, the summary is the answer: standard output and success.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    usage(std::cout);
    return 0;
  }
  if (argc < 3 || argc > 4) {
    usage(std::cerr);
    return 2;
  }
  int heartRate = 0, qt = 0;
  if (!parsePositive(argv[1], heartRate)) {
    std::cerr << "brelvane-qtc: heart rate '" << argv[1]
              << "' is not a whole number from 1 to 32767\n";
    return 2;
  }
  if (!parsePositive(argv[2], qt)) {
    std::cerr << "brelvane-qtc: QT '" << argv[2] << "' is not a whole number from 1 to 32767\n";
    return 2;
  }

  ExamValues values;
  try {
    values = ComputeExamValues(heartRate, qt);
  } catch (const std::range_error& e) {
    std::cerr << "brelvane-qtc: " << e.what() << "\n";
    return 1;
  }

  auto line = [](const char* label, const std::optional<long double>& v) {
    std::cout << label << ": " << (v ? WholeNumberText(*v) : std::string()) << " ms\n";
  };
  line("Intervalle RR", values.rr);
  line("Formule de BAZETT", values.qtc.bazett);
  line("Formule de FRIDERICIA", values.qtc.fridericia);
  line("Formule de HODGES", values.qtc.hodges);
  line("Formule de RAUTAHARJU", values.qtc.rautaharju);
  line("Formule de SAGIE", values.qtc.sagie);
  line("Formule de TABO", values.qtc.tabo);
  if (argc == 4) {
    // The title the chart and the exam sheet carry for this exam, whatever the sex text.
    const std::string_view title = ClassifyQt(argv[3], values.qtc.fridericia);
    std::cout << title << "\n";
    if (title == kTitleNone)
      std::cerr << "brelvane-qtc: sexe '" << argv[3]
                << "' inconnu (Masculin ou Féminin) : l'intervalle QT n'est pas classé\n";
  }
  return 0;
}
