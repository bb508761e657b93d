#include "platform/data/data_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exam_fixture.h"

namespace brelvane {
namespace {

using testing::ExamTable;
using Strings = std::vector<std::string>;

// A stand-in for a spin box bound to a field: it shows the field's value, and a value chosen
// by the user waits in `value` until the framework asks for it.
class SpinBox {
 public:
  SpinBox(DataSource& source, const char* fieldName, int lowest, Strings* log = nullptr)
      : lowest_(lowest), log_(log) {
    link.onDataChange = [this](FieldDataLink& l) {
      value = l.field() ? std::max(l.field()->asInteger(), lowest_) : lowest_;
      if (log_) log_->push_back("show " + l.fieldName());
    };
    link.onUpdateData = [this](FieldDataLink& l) { l.field()->setAsInteger(value); };
    link.onEditingChange = [this](FieldDataLink& l) { editingChanges.push_back(l.editing()); };
    link.setFieldName(fieldName);
    link.setDataSource(&source);
  }
  void choose(int chosen) {
    value = chosen;
    link.modified();
  }

  FieldDataLink link;
  int value = 0;
  std::vector<bool> editingChanges;

 private:
  int lowest_;
  Strings* log_;
};

class DataLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dbf.addStoredRow(ExamTable::row("A", 84, 430));
    t.dbf.addStoredRow(ExamTable::row("B", 72, 400));
  }
  std::int64_t stored(std::size_t row, std::size_t column) {
    return std::get<std::int64_t>(t.dbf.storedRow(row)[column]);
  }
  ExamTable t;
};

TEST_F(DataLinkTest, ControlsFollowTheCurrentRowBeforeTheWindowHears) {
  Strings log;
  SpinBox frequence(t.source, "FREQUENCE", 30, &log);
  t.source.onDataChange = [&](DataSource&, Field* field) {
    log.push_back(field ? "window " + field->fieldName() : "window");
  };
  EXPECT_FALSE(frequence.link.active());
  EXPECT_EQ(frequence.link.field(), nullptr);
  log.clear();
  t.dbf.open();
  EXPECT_TRUE(frequence.link.active());
  EXPECT_EQ(frequence.value, 84);
  t.dbf.next();
  EXPECT_EQ(frequence.value, 72);
  t.dbf.edit();
  t.f("MAXIMAL").setAsInteger(405);  // another field: the box is not shown again
  t.f("FREQUENCE").setAsInteger(90);
  EXPECT_EQ(frequence.value, 90);
  EXPECT_EQ(log, (Strings{"show FREQUENCE", "window", "show FREQUENCE", "window", "show FREQUENCE",
                          "window", "window MAXIMAL", "show FREQUENCE", "window FREQUENCE"}));
}

TEST_F(DataLinkTest, ChangedControlsAreWrittenBackAtPost) {
  SpinBox frequence(t.source, "FREQUENCE", 30);
  SpinBox maximal(t.source, "MAXIMAL", 100);
  t.dbf.open();
  // Nouveau: the starting values count as changes of the boxes.
  t.dbf.insert();
  EXPECT_EQ(frequence.value, 30);  // an empty field shows the lower bound
  frequence.choose(60);
  maximal.choose(400);
  t.f("NOM").setAsString("DUPONT");
  t.dbf.post();
  ASSERT_EQ(t.dbf.storedRowCount(), 3u);
  EXPECT_EQ(stored(2, 4), 60);
  EXPECT_EQ(stored(2, 5), 400);
  EXPECT_EQ(t.f("RR").asInteger(), 1000);  // the refetched row carries its own RR
  EXPECT_FALSE(frequence.link.isModified());
}

TEST_F(DataLinkTest, UntouchedControlsWriteNothing) {
  SpinBox frequence(t.source, "FREQUENCE", 30);
  t.dbf.open();
  t.dbf.edit();
  t.f("FREQUENCE").clear();
  EXPECT_EQ(frequence.value, 30);  // shows the lower bound, but that is no change
  t.f("NOM").setAsString("A2");
  t.dbf.post();
  EXPECT_TRUE(IsNull(t.dbf.storedRow(0)[4]));
}

TEST_F(DataLinkTest, ChangeChosenWhileBrowsingIsDroppedWhenTheRowIsShownAgain) {
  SpinBox frequence(t.source, "FREQUENCE", 30);
  t.dbf.open();
  frequence.choose(100);
  t.dbf.edit();  // Modifier: the box shows the field again
  EXPECT_EQ(frequence.value, 84);
  EXPECT_FALSE(frequence.link.isModified());
  t.dbf.cancel();
  frequence.choose(100);
  t.dbf.next();
  EXPECT_EQ(frequence.value, 72);
  t.dbf.prior();
  EXPECT_EQ(stored(0, 4), 84);
}

TEST_F(DataLinkTest, MovingOffWritesBackAndPosts) {
  SpinBox maximal(t.source, "MAXIMAL", 100);
  t.dbf.open();
  t.dbf.edit();
  maximal.choose(445);
  t.dbf.next();  // the pending change makes the row modified, so it is posted
  EXPECT_EQ(stored(0, 5), 445);
  EXPECT_EQ(t.dbf.state(), dsBrowse);
  EXPECT_EQ(maximal.value, 400);
}

TEST_F(DataLinkTest, ControlAsksForEditState) {
  SpinBox frequence(t.source, "FREQUENCE", 30);
  t.dbf.open();
  t.source.setAutoEdit(false);
  EXPECT_FALSE(frequence.link.edit());
  EXPECT_EQ(t.dbf.state(), dsBrowse);
  t.source.setAutoEdit(true);
  EXPECT_TRUE(frequence.link.edit());
  EXPECT_EQ(t.dbf.state(), dsEdit);
  EXPECT_TRUE(frequence.link.canModify());
  t.dbf.cancel();
  EXPECT_EQ(frequence.editingChanges, (std::vector<bool>{true, false}));
  FieldDataLink rr;
  rr.setFieldName("RR");
  rr.setDataSource(&t.source);
  EXPECT_FALSE(rr.canModify());  // calculated
}

TEST_F(DataLinkTest, DetachingEitherSideIsSafe) {
  auto source = std::make_unique<DataSource>(&t.dbf);
  FieldDataLink link;
  link.setFieldName("NOM");
  link.setDataSource(source.get());
  t.dbf.open();
  EXPECT_TRUE(link.active());
  source.reset();
  EXPECT_EQ(link.dataSource(), nullptr);
  EXPECT_FALSE(link.active());
  t.dbf.next();  // nobody listens any more
  DataSource outliving;
  {
    MemoryDataset other;
    outliving.setDataSet(&other);
  }
  EXPECT_EQ(outliving.dataSet(), nullptr);
}

}  // namespace
}  // namespace brelvane
