// A production index that another program left in another language driver: the exams come
// in file order, so the user hears once, at start-up, what is wrong and how to mend it.
#include <fstream>
#include <iterator>

#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::MainWindowTest;

void SetIndexDriver(const std::string& mdxPath, unsigned char driver) {
  std::fstream f(mdxPath, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  f.seekp(31);
  f.put(static_cast<char>(driver));
}

TEST_F(MainWindowTest, AnIndexOfAnotherDriverIsToldOnceWithItsRemedy) {
  addExam("MARTIN", 70, 400);
  addExam("BERNARD", 80, 410);
  SetIndexDriver(dir.path() + "/brelvane.mdx", 0x1B);
  open();
  ASSERT_TRUE(boxes.shown().empty());  // nothing before the window is on screen

  form->showOpenWarnings();
  ASSERT_EQ(boxes.shown().size(), 1u);
  const std::string text = boxes.texts()[0];
  EXPECT_EQ(boxes.shown()[0].caption, "Information");
  EXPECT_NE(text.find("0x1B"), std::string::npos) << text;
  EXPECT_NE(text.find("0x0E"), std::string::npos) << text;
  EXPECT_NE(text.find("brelvane-table reindex"), std::string::npos) << text;
  // File order: the row added first is shown first.
  EXPECT_EQ(field("NOM"), "MARTIN");
}

TEST_F(MainWindowTest, ASoundIndexTellsNothing) {
  addExam("MARTIN", 70, 400);
  open();
  form->showOpenWarnings();
  EXPECT_TRUE(boxes.shown().empty());
}

}  // namespace
}  // namespace brelvane
