// What brelvane-table import makes of input a user may hand it, and the text round trip: every
// table dumps into a file that imports again into the same rows.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::TempDir;
using namespace brelvane::testing;

// The records of dump's output, values unquoted.
std::vector<std::vector<std::string>> Records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  // A record starts with one empty value, so values.back() is valid from the first character and
  // an empty line gives one empty value.
  std::vector<std::string> values(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      // The doubled quote must be tested before the closing one. In \"dit \"\"Jo\"\"\" the last
      // three quotes are a pair, which adds one quote to the value, and then the one that closes
      // it.
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        values.back() += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        // Separators and line feeds inside quotes land here, so a remark of several lines stays
        // one value of one record.
        values.back() += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ';') {
      values.emplace_back();
    } else if (ch == '\n') {
      // Only a line feed outside quotes completes a record; text after the last one is dropped, so
      // the input must end with a line feed.
      records.push_back(values);
      values.assign(1, "");
    } else {
      values.back() += ch;
    }
  }
  return records;
}

// One input and all that import and a later dump must make of it. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores. In the error text, @FILE@
// stands for the path handed to import.
struct ImportCase {
  std::string name;
  std::string input;   // the file's bytes; "@DIR@" and "@ZERO@" name a folder and /dev/zero
  std::string error;   // standard error after "brelvane-table: FILE: " (the summary excluded)
  std::string dumped;  // rows dump lists afterwards: NOM|PRENOM|FREQUENCE, one a line
};

// GoogleTest finds this by argument lookup and prints the case's name; without it, it would print
// the raw bytes of the struct.
void PrintTo(const ImportCase& c, std::ostream* out) {
  *out << c.name;
}

class BrelvaneTableImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(BrelvaneTableImport, RefusesWhatItCannotStoreWithAMessageNamingTheField) {
  const ImportCase& c = GetParam();
  TempDir dir;
  const std::string data = dir.file("data");
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  std::string file = dir.file("in.csv");
  if (c.input == "@DIR@") {
    file = dir.path();
  } else if (c.input == "@ZERO@") {
    file = "/dev/zero";
  } else {
    WriteFile(file, c.input);
  }
  const ToolRun imported = RunTool(dir, "import " + file + " " + data);
  std::string err = imported.err;
  // The summary line of an import that got under way.
  const std::size_t summary = err.find("brelvane-table: ", err.rfind('\n', err.size() - 2) + 1);
  // The search starts before the final line feed, so it finds the start of the last line, or 0
  // when there is just one. On empty text the subtraction wraps round, which is harmless: the
  // words tested here are then absent and nothing is erased. A file refused outright has no
  // summary, and its message stays whole.
  if (err.find(" rows imported, ") != std::string::npos) err.erase(summary);
  std::string expected = c.error;
  // Each turn replaces the six characters of one @FILE@, for messages that name the file on
  // several lines. The loop ends because the path does not contain the marker itself.
  for (std::size_t at; (at = expected.find("@FILE@")) != std::string::npos;)
    expected.replace(at, 6, file);
  EXPECT_EQ(err, expected);
  // A single refused line gives status 1, even when other rows of the same file were stored.
  EXPECT_EQ(imported.status, c.error.empty() ? 0 : 1);

  std::string rows;
  const std::vector<std::vector<std::string>> records = Records(RunTool(dir, "dump " + data).out);
  // Record 0 is the heading. The size is asserted before indexing; column 4 is FREQUENCE in dump's
  // order, though it is the third column of the input.
  for (std::size_t r = 1; r < records.size(); ++r) {
    ASSERT_EQ(records[r].size(), 15u);
    rows += records[r][0] + "|" + records[r][1] + "|" + records[r][4] + "\n";
  }
  EXPECT_EQ(rows, c.dumped);
}

const std::string kHead = "NOM;PRENOM;FREQUENCE\n";

// The cases sit on both sides of each limit: 100 and 101 characters, rates 9999 and 10000. A rate
// of 1 fits its field but gives an RR of 60000 / 1 = 60000 ms, above 32767, while 2 would give
// 30000. The NUL case passes its length of 10, since a plain literal would end at the NUL. Where a
// line is refused, the sound lines after it are still stored, except after an unclosed quote,
// which swallows the rest of the file.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BrelvaneTableImport,
    ::testing::Values(
        ImportCase{"name_of_101_characters", kHead + std::string(101, 'A') + ";a;60\nB;b;60\n",
                   "brelvane-table: @FILE@: line 2: the value of NOM has 101 characters; the "
                   "field holds at most 100\n",
                   "B|b|60\n"},
        ImportCase{"name_of_100_characters", kHead + std::string(100, 'A') + ";a;60\n", "",
                   std::string(100, 'A') + "|a|60\n"},
        ImportCase{"accented_name_of_100_characters",
                   kHead +
                       [] {
                         std::string s;
                         // Each turn adds one accented letter of two bytes, so the name has 200
                         // bytes but 100 characters: the limit counts characters, not bytes.
                         for (int i = 0; i < 100; ++i) s += "\xC3\x89";
                         return s;
                       }() +
                       ";a;60\n",
                   "",
                   [] {
                     // The same name is expected back from dump, again as UTF-8 and not shortened.
                     std::string s;
                     for (int i = 0; i < 100; ++i) s += "\xC3\x89";
                     return s;
                   }() +
                       "|a|60\n"},
        ImportCase{"name_of_ten_megabytes", kHead + std::string(10 << 20, 'N') + ";a;60\n",
                   "brelvane-table: @FILE@: line 2: the value of NOM has 10485760 characters; "
                   "the field holds at most 100\n",
                   ""},
        ImportCase{"nul_byte", kHead + std::string("Nu\0l;a;60\n", 10),
                   "brelvane-table: @FILE@: line 2: the value of NOM holds a NUL character, "
                   "which a field cannot store\n",
                   ""},
        ImportCase{"heart_rate_of_one", kHead + "A;a;1\n",
                   "brelvane-table: @FILE@: line 2: a heart rate of 1 gives an RR interval of "
                   "60000 ms, more than the 32767 ms an exam can show; give a FREQUENCE of at "
                   "least 2, or leave it empty\n",
                   ""},
        ImportCase{"heart_rate_beyond_the_field", kHead + "A;a;10000\nB;b;32768\nC;c;9999\n",
                   "brelvane-table: @FILE@: line 2: the value 10000 of FREQUENCE is outside what "
                   "the field holds (-999 to 9999)\n"
                   "brelvane-table: @FILE@: line 3: the value 32768 of FREQUENCE is outside what "
                   "the field holds (-999 to 9999)\n",
                   "C|c|9999\n"},
        ImportCase{"blank_lines", kHead + "\nA;a;60\n\r\n\nB;b;61\n\n", "", "A|a|60\nB|b|61\n"},
        ImportCase{"quoted_values", kHead + "\"DU;PONT\";\"dit \"\"Jo\"\"\";60\n", "",
                   "DU;PONT|dit \"Jo\"|60\n"},
        ImportCase{"quote_never_closed", kHead + "A;a;60\n\"B;b;61\nC;c;62\n",
                   "brelvane-table: @FILE@: line 3: the quoted value that begins on this line "
                   "has no closing quote\n",
                   "A|a|60\n"},
        ImportCase{"folder", "@DIR@",
                   "brelvane-table: cannot read \"@FILE@\": it is a folder; give the path of a "
                   "text file\n",
                   ""},
        ImportCase{"endless_device", "@ZERO@",
                   "brelvane-table: cannot read \"@FILE@\": it is not a regular file; give the "
                   "path of a text file\n",
                   ""},
        ImportCase{"empty_file", "",
                   "brelvane-table: @FILE@: the first line must name the columns "
                   "(NOM;PRENOM;...)\n",
                   ""}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return info.param.name; });

TEST(BrelvaneTableText, DumpThenImportGivesTheSameRows) {
  TempDir dir;
  const std::string first = dir.file("first");
  const std::string second = dir.file("second");
  ASSERT_EQ(RunTool(dir, "create " + first).status, 0);
  ASSERT_EQ(RunTool(dir, "create " + second).status, 0);
  // These values need quoting for different reasons: a separator, a quote, a bare line feed and a
  // CR LF pair. SIMPLE has none of them, and its other fields are empty.
  WriteFile(dir.file("in.csv"),
            "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE;SEXE\n"
            "\"MARTIN;DUPONT\";\"Jean \"\"Jo\"\"\";01/02/1950;03/04/2026;70;410;\"ligne 1\n"
            "ligne 2\";Masculin\n"
            "\"RETOUR\";a;;;;;\"avec\r\nCR LF\";\n"
            "LÉGER;\"\"\"\";;;;;\";\";Féminin\n"
            "SIMPLE;;;;;;;\n");
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + first).status, 0);
  const ToolRun dumped = RunTool(dir, "dump " + first);
  ASSERT_EQ(dumped.status, 0);
  // Checked on the raw text, because Records would hide whether dump really wrote the quotes.
  ASSERT_NE(dumped.out.find("\"MARTIN;DUPONT\";\"Jean \"\"Jo\"\"\""), std::string::npos)
      << dumped.out;
  ASSERT_NE(dumped.out.find("\"ligne 1\nligne 2\""), std::string::npos);
  // Dump adds the computed columns, which import does not take: the stored ones are kept,
  // quoted again as dump quotes them.
  std::string cut;
  // The heading is a record too, so it is cut to the same eight columns and still names them for
  // import.
  for (const std::vector<std::string>& record : Records(dumped.out)) {
    // The first eight columns, NOM to SEXE, are the stored ones; the seven after them are
    // computed.
    for (std::size_t i = 0; i < 8; ++i) {
      const std::string& v = record[i];
      std::string q = v;
      // A value is quoted only if it holds a separator, a quote or a line-end character. For
      // example, Jean \"Jo\" becomes \"Jean \"\"Jo\"\"\".
      if (v.find_first_of(";\"\r\n") != std::string::npos) {
        q = "\"";
        for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        q += "\"";
      }
      cut += (i > 0 ? ";" : "") + q;
    }
    cut += "\n";
  }
  WriteFile(dir.file("again.csv"), cut);
  const ToolRun again = RunTool(dir, "import " + dir.file("again.csv") + " " + second);
  EXPECT_EQ(again.status, 0) << again.err;
  // The whole dumps are compared, so the computed columns that were cut away must come out the
  // same from the stored fields alone.
  EXPECT_EQ(RunTool(dir, "dump " + second).out, dumped.out);
}

// The last argument of RunTool is the directory the command runs in, and t1 must be found there by
// each command in turn.
TEST(BrelvaneTableText, ARelativeFolderIsTakenFromTheCurrentDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("work"));
  EXPECT_EQ(RunTool(dir, "create t1", dir.file("work")).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("work/t1/brelvane.DBF")));
  // One column is enough for an import; the fields not named stay empty.
  WriteFile(dir.file("work/in.csv"), "NOM\nA\n");
  EXPECT_EQ(RunTool(dir, "import in.csv t1", dir.file("work")).status, 0);
  const ToolRun dumped = RunTool(dir, "dump t1", dir.file("work"));
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  // The leading line feed ties the match to the start of a row, so the heading cannot satisfy it.
  EXPECT_NE(dumped.out.find("\nA;"), std::string::npos);
  // The answer shows the full path, with the leading ./ and the closing slash of the argument
  // gone.
  EXPECT_EQ(RunTool(dir, "check ./t1/", dir.file("work")).out,
            dir.file("work") + "/t1/brelvane.DBF: no problem found\n");
  EXPECT_EQ(RunTool(dir, "reindex t1", dir.file("work")).status, 0);
}

}  // namespace
