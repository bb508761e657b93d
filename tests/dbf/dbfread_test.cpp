// The exam table as this engine writes it, read back by a reader that nobody here wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "dbf/dbf_file.h"
#include "dbf/index/table_index_file.h"
#include "support/capture.h"

namespace brelvane {
namespace {

namespace fs = std::filesystem;

// Writes a four-row dBase IV table through IndexedDbfFile, closes and reopens it, then has a
// Python process read the file with dbfread and print its fields and rows. That output is compared
// as text with lines built from the same ExamRow values, where nullopt stands for a blank field.
// The table is closed before Python starts, so the reader sees only what is in the file.
struct ExamRow {
  std::optional<std::string> nom, prenom;
  std::optional<DbfDateTime> naissance, examen;
  std::optional<std::int64_t> frequence, maximal;
  std::optional<std::string> remarque, sexe;
};

// The shell gets the script between single quotes, so the script itself must hold none; its Python
// strings use double quotes. Error output is merged in, so a traceback lands in the compared text.
std::string RunPython(const std::string& script) {
  return testing::Capture("/usr/bin/python3 -c '" + script + "' 2>&1");
}

// "None" is what Python's str() prints for the null that dbfread returns for a blank number or
// date.
std::string Expected(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "None";
}
// Matches str() of a Python date, with the year padded to four digits: 1 January of year 1 gives
// 0001-01-01.
std::string Expected(const std::optional<DbfDateTime>& d) {
  if (!d) return "None";
  DateParts p = d->parts();
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buffer;
}

TEST(DbfRead, ExamTableWrittenHereReadsTheSameElsewhere) {
  // rfind with position 0 matches only at the start, so a traceback that merely contains a 1 still
  // skips the test.
  if (!fs::exists("/usr/bin/python3") || RunPython("import dbfread; print(1)").rfind("1", 0) != 0) {
    GTEST_SKIP() << "python3-dbfread is not installed";
  }
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/brelvane-dbfread-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  const std::string path = (dir / std::string(kExamTableName)).string();

  DbfFieldDefs defs(DbfVersion::xBaseIV);
  for (const ExamFileField& f : kExamFileFields) {
    defs.add(f.name, f.dbaseType, f.width, f.decimals);
  }
  // The last row fills its text fields to their widths of 100, 150, 245 and 50, and its dates are
  // the limits of Python's date type; -999 takes all four places of MAXIMAL.
  const std::vector<ExamRow> rows = {
      {"DUPONT", "Éric", DbfDateTime::fromParts(1970, 5, 12), DbfDateTime::fromParts(2026, 1, 15),
       72, 400, "RAS", "Masculin"},
      {"LEFÈVRE-NUÑEZ", "Zoé", DbfDateTime::fromParts(1899, 12, 30),
       DbfDateTime::fromParts(2000, 2, 29), 9999, -999, "Contrôle à 3 mois; QT « long »",
       "Féminin"},
      {"VIDE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {std::string(100, 'N'), std::string(150, 'p'), DbfDateTime::fromParts(9999, 12, 31),
       DbfDateTime::fromParts(1, 1, 1), 0, 1, std::string(245, 'r'), std::string(50, 's')},
  };
  {
    IndexedDbfFile table;
    table.assignFileName(path);
    table.setMode(pmExclusiveCreate);
    table.setDbfVersion(DbfVersion::xBaseIV);
    table.setLanguageId(0x0E);
    table.openTable();
    table.writeNewTable(defs, 512);
    const DbfFieldDefs& f = table.fieldDefs();
    // One buffer serves all rows, so each pass must set all eight fields. VIDE follows a full row:
    // a null that left its field alone would show the earlier value.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(table.recordSize()), ' ');
    auto date = [](const std::optional<DbfDateTime>& d) -> DbfValue {
      return d ? DbfValue(*d) : DbfValue(std::monostate{});
    };
    auto number = [](const std::optional<std::int64_t>& v) -> DbfValue {
      return v ? DbfValue(*v) : DbfValue(std::monostate{});
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ExamRow& r = rows[i];
      table.setFieldText(*f.find("NOM"), record, r.nom);
      table.setFieldText(*f.find("PRENOM"), record, r.prenom);
      table.setFieldValue(*f.find("NAISSANCE"), DbfFieldType::ftDate, false, record,
                          date(r.naissance));
      table.setFieldValue(*f.find("EXAMEN"), DbfFieldType::ftDate, false, record, date(r.examen));
      table.setFieldValue(*f.find("FREQUENCE"), DbfFieldType::ftSmallint, false, record,
                          number(r.frequence));
      table.setFieldValue(*f.find("MAXIMAL"), DbfFieldType::ftSmallint, false, record,
                          number(r.maximal));
      table.setFieldText(*f.find("REMARQUE"), record, r.remarque);
      table.setFieldText(*f.find("SEXE"), record, r.sexe);
      // Record numbers start at 1, so rows[0] becomes record 1.
      table.writePage(static_cast<std::int32_t>(i + 1), record.data());
    }
    table.closeTable();
    // Opening again takes the record count from the file and writes it into the header.
    table.setMode(pmExclusiveOpen);
    table.openTable();
    EXPECT_EQ(table.countRecords(), static_cast<std::int32_t>(rows.size()));
    table.closeTable();
  }

  const std::string script =
      "import dbfread\n"
      "t = dbfread.DBF(\"" +
      path +
      "\", encoding=\"cp850\", char_decode_errors=\"strict\")\n"
      "print(\"|\".join(f.name + \":\" + f.type + str(f.length) for f in t.fields))\n"
      "for r in t:\n"
      "    print(\"|\".join(str(v) for v in r.values()))\n";
  std::string out = RunPython(script);

  // Name, type letter and width of each field, in file order; a change to kExamFileFields has to
  // be repeated here.
  std::string expected =
      "NOM:C100|PRENOM:C150|NAISSANCE:D8|EXAMEN:D8|FREQUENCE:N4|MAXIMAL:N4|"
      "REMARQUE:C245|SEXE:C50\n";
  for (const ExamRow& r : rows) {
    // dbfread strips the blanks that pad a character field and shows a blank one as empty.
    auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string(); };
    // The row VIDE becomes "VIDE||None|None|None|None||".
    expected += text(r.nom) + "|" + text(r.prenom) + "|" + Expected(r.naissance) + "|" +
                Expected(r.examen) + "|" + Expected(r.frequence) + "|" + Expected(r.maximal) + "|" +
                text(r.remarque) + "|" + text(r.sexe) + "\n";
  }
  EXPECT_EQ(out, expected);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brelvane
