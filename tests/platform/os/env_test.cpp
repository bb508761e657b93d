/*
 * Exercises the system Env against the real clock, host name and file system. Clock and host name
 * are compared with what the C library reports, and the file tests work in a temporary folder of
 * their own. Failures come back as values: a lookup gives an empty optional, deleting and renaming
 * give false, and creating a file gives an errno code.
 */
#include "platform/os/env.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Turns a text into the byte vector that WriteAll and ReadAll work with, one element per char.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(EnvClock, GivesTheLocalCalendarDateAndTime) {
  time_t before = ::time(nullptr);
  LocalDateTime now = Env::System()->localNow();
  time_t after = ::time(nullptr);
  struct tm parts;
  // The clock may pass second boundaries between the calls, and time() reads a coarser clock
  // that can still show the previous second: accept any second from before to after + 1.
  bool matched = false;
  // When before and after are both 100, the seconds 100 and 101 are tried. One match is enough,
  // and it must agree in all fields at once.
  for (time_t t = before; t <= after + 1; ++t) {
    ::localtime_r(&t, &parts);
    // struct tm counts years from 1900 and months from 0, so both are shifted. The weekday is
    // compared unshifted, which makes Sunday 0.
    matched = matched || (now.year == parts.tm_year + 1900 && now.month == parts.tm_mon + 1 &&
                          now.day == parts.tm_mday && now.hour == parts.tm_hour &&
                          now.minute == parts.tm_min && now.second == parts.tm_sec &&
                          now.dayOfWeek == parts.tm_wday);
  }
  EXPECT_TRUE(matched) << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":"
                       << now.minute << ":" << now.second;
  // time() has no milliseconds to compare with, so only the range is checked.
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST(EnvHostName, IsTheFirstLabelOfTheHostNameCutTo15Characters) {
  char buffer[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even when the
  // name fills the rest.
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  std::string full(buffer);
  // The domain goes first and the cut comes second: "workstation-number-7.lan" gives
  // "workstation-num". Without a dot, find returns npos and the whole name is kept.
  std::string expected = full.substr(0, full.find('.')).substr(0, 15);
  EXPECT_EQ(Env::System()->hostName(), expected);
}

TEST(EnvFiles, FindsExactNameFirstThenAnyCaseAndDeletes) {
  TempDir dir;
  Env& env = *Env::System();
  WriteAll(dir.file("BRELVANE.MDX"), Bytes("m"));
  WriteAll(dir.file("exact.dbt"), Bytes("e"));
  // The result carries the name as it stands on disk, not as it was asked for, so it can be opened
  // on a file system that tells case apart.
  EXPECT_EQ(env.findFileIgnoringCase(dir.file("brelvane.mdx")), dir.file("BRELVANE.MDX"));
  EXPECT_EQ(env.findFileIgnoringCase(dir.file("exact.dbt")), dir.file("exact.dbt"));
  EXPECT_EQ(env.findFileIgnoringCase(dir.file("EXACT.DBT")), dir.file("exact.dbt"));
  EXPECT_EQ(env.findFileIgnoringCase(dir.file("other.mdx")), std::nullopt);
  // A path that ends in a slash names no file, so nothing is found.
  EXPECT_EQ(env.findFileIgnoringCase(dir.path() + "/"), std::nullopt);
  EXPECT_TRUE(env.fileExists(dir.file("exact.dbt")));
  // A folder does not count as an existing file.
  EXPECT_FALSE(env.fileExists(dir.path()));
  EXPECT_TRUE(env.deleteFile(dir.file("exact.dbt")));
  EXPECT_FALSE(env.fileExists(dir.file("exact.dbt")));
  // Deleting a file that is already gone reports false.
  EXPECT_FALSE(env.deleteFile(dir.file("exact.dbt")));
}

TEST(EnvFiles, NewFileIsMadeOnlyWhereNothingHasTheName) {
  TempDir dir;
  Env& env = *Env::System();
  const std::string path = dir.file("brelvane.DBF");
  EXPECT_EQ(env.createNewFile(path), 0);
  EXPECT_TRUE(env.fileExists(path));
  EXPECT_TRUE(ReadAll(path).empty());
  // The second creator of a name is refused and leaves what the first one wrote.
  WriteAll(path, Bytes("first"));
  // The result is the errno value itself, with 0 for success, so a caller can tell a name already
  // taken from a missing folder.
  EXPECT_EQ(env.createNewFile(path), EEXIST);
  EXPECT_EQ(ReadAll(path), Bytes("first"));
  // A folder holds the name as much as a file does.
  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_EQ(env.createNewFile(dir.file("folder")), EEXIST);
  // The missing parent folder is not created on the way.
  EXPECT_EQ(env.createNewFile(dir.file("missing/brelvane.DBF")), ENOENT);
}

TEST(EnvFiles, RenameReplacesTheTargetInOneStep) {
  TempDir dir;
  Env& env = *Env::System();
  WriteAll(dir.file("new.tmp"), Bytes("new"));
  WriteAll(dir.file("fiche.xml"), Bytes("old"));
  EXPECT_TRUE(env.renameFile(dir.file("new.tmp"), dir.file("fiche.xml")));
  EXPECT_EQ(ReadAll(dir.file("fiche.xml")), Bytes("new"));
  EXPECT_FALSE(env.fileExists(dir.file("new.tmp")));
  // The source went with the first rename, so this one fails, and the check below shows that a
  // failed rename leaves the target's content alone.
  EXPECT_FALSE(env.renameFile(dir.file("new.tmp"), dir.file("fiche.xml")));
  EXPECT_EQ(ReadAll(dir.file("fiche.xml")), Bytes("new"));
}

}  // namespace
}  // namespace brelvane
