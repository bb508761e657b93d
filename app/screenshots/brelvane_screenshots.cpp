// Writes pictures of the program's windows for a reviewer to look at, on a table of its own
// holding the worked example (DURAND Jean, 84 bats/min, QT 430 ms, Masculin):
//
//   brelvane_screenshots DIR     (scripts/screenshots DIR runs it offscreen)
//
// DIR/main_window.png      the main window browsing the example
// DIR/main_window_new.png  the same window after "Nouveau" (the editing layout)
// DIR/formulas.png         the formulas window, its chart on the example
// DIR/about.png            the about window
// DIR/history.png          the window "Évolution du QTc" of DURAND Jean, whose QT lengthens
//                          over six exams (the last two with alerts)
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/app_windows.h"
#include "app/exam_table.h"
#include "lists/history_form.h"
#include "platform/widgets/message_box.h"

namespace {

void AddWorkedExample(brelvane::DbfDataset& dbf) {
  dbf.append();
  dbf.fieldByName("NOM").setAsString("DURAND");
  dbf.fieldByName("PRENOM").setAsString("Jean");
  dbf.fieldByName("NAISSANCE").setAsString("12/03/1960");
  dbf.fieldByName("EXAMEN").setAsString("15/10/2013");
  dbf.fieldByName("FREQUENCE").setAsInteger(84);
  dbf.fieldByName("MAXIMAL").setAsInteger(430);
  dbf.fieldByName("SEXE").setAsString("Masculin");
  dbf.post();
}

// Earlier and later exams of the same patient: a treatment that lengthens the QT.
void AddFollowUps(brelvane::DbfDataset& dbf) {
  const struct {
    const char* date;
    int rate;
    int qt;
  } exams[] = {{"02/09/2013", 72, 380},
               {"20/11/2013", 80, 415},
               {"14/01/2014", 78, 440},
               {"10/03/2014", 76, 470},
               {"", 70, 400}};
  for (const auto& e : exams) {
    dbf.append();
    dbf.fieldByName("NOM").setAsString("DURAND");
    dbf.fieldByName("PRENOM").setAsString("Jean");
    dbf.fieldByName("NAISSANCE").setAsString("12/03/1960");
    dbf.fieldByName("EXAMEN").setAsString(e.date);
    dbf.fieldByName("FREQUENCE").setAsInteger(e.rate);
    dbf.fieldByName("MAXIMAL").setAsInteger(e.qt);
    dbf.fieldByName("SEXE").setAsString("Masculin");
    dbf.post();
  }
}

bool Save(QWidget& window, const QString& path) {
  QApplication::processEvents();
  if (!window.grab().save(path)) {
    std::fprintf(stderr, "brelvane_screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "Usage: brelvane_screenshots DIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  brelvane::SetUpApplication();
  QTemporaryDir data;
  try {
    const std::string folder = data.path().toStdString() + "/";
    brelvane::CreateExamTableFile(folder);
    {
      auto dbf = brelvane::CreateDbf1(folder);
      dbf->open();
      AddWorkedExample(*dbf);
      AddFollowUps(*dbf);
    }
    brelvane::Form1Options options;
    options.dataFolder = folder;
    auto windows = brelvane::CreateAppWindows(options);
    brelvane::Form1& form1 = *windows->form1;
    form1.show();
    if (!QTest::qWaitForWindowExposed(&form1)) return 1;
    bool ok = Save(form1, out + "/main_window.png");
    // The secondary windows as "Formules" and "A propos" show them, without the modal loop.
    for (auto [window, name] :
         {std::pair<QDialog*, const char*>{windows->formuleForm.get(), "/formulas.png"},
          std::pair<QDialog*, const char*>{windows->proposForm.get(), "/about.png"}}) {
      brelvane::CentreWindowOn(window, &form1);
      window->show();
      if (!QTest::qWaitForWindowExposed(window)) return 1;
      ok &= Save(*window, out + name);
      window->hide();
    }
    // The history as its button opens it, beside the main window.
    form1.Image7Click();
    if (!QTest::qWaitForWindowExposed(form1.historyForm)) return 1;
    ok &= Save(*form1.historyForm, out + "/history.png");
    form1.historyForm->hide();
    brelvane::ScriptedMessageBoxes boxes;
    form1.Button4Click();
    ok &= Save(form1, out + "/main_window_new.png");
    form1.Button11Click();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brelvane_screenshots: %s\n", e.what());
    return 1;
  }
}
