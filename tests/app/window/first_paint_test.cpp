// The program itself, started as a user starts it on a table of its own, with the switch that
// scripts and bench_main_window time its start by: it paints its main window, says when and how
// much memory it held then, and ends there.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/exam_table.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

TEST(FirstPaintSwitch, TheProgramSaysWhenItFirstPaintedAndEndsThere) {
  const std::string program = std::string(BRELVANE_BINARY_DIR) + "/app/brelvane";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built";
  testing::TempDir dir;
  CreateExamTableFile(dir.path());
  const std::string said =
      testing::RunCommand("{ QT_QPA_PLATFORM=offscreen BRELVANE_FIRST_PAINT=quit '" + program +
                          "' --data-dir '" + dir.path() + "' 2>&1; echo status $?; }");
  const std::regex line(
      "brelvane: first paint [0-9]+\\.[0-9] ms after start, peak resident size [1-9][0-9]* KiB\n");
  EXPECT_TRUE(std::regex_search(said, line)) << said;
  EXPECT_NE(said.find("status 0"), std::string::npos) << said;
  EXPECT_TRUE(testing::CheckTable(dir.path()).empty());
}

}  // namespace
}  // namespace brelvane
