// The exam table component Dbf1: the dataset over brelvane.DBF in the data folder, with the
// fifteen fields of the exam record declared in their order, the two name indexes attached
// at every open (a missing tag or index file is built from the rows), NOM_IND active, and
// Dbf1CalcFields filling RR and the six QTc values of every row.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dataset/dbf_dataset.h"

namespace brelvane {

// The data folder, ending in "/": the --data-dir value when given, else the environment
// variable BRELVANE_DATA_DIR, else $HOME/Brelvane/. A relative folder is taken relative to the
// current directory, and the result is absolute.
std::string ExamDataFolder(const std::optional<std::string>& dataDirOption = std::nullopt);

// Sets `dbf1` up as the exam table of `folder` (closed; the caller opens it): name "Dbf1",
// brelvane.DBF at level 4, shared read-write, normal open mode, the declared fields, index
// definitions NOMINDEX and NOM_IND on NOM with NOM_IND active, Dbf1CalcFields as the
// calculation callback (through SetExamCalculation).
void ConfigureDbf1(DbfDataset& dbf1, const std::string& folder);
std::unique_ptr<DbfDataset> CreateDbf1(const std::string& folder);

// The calculation callback: RR from FREQUENCE, then the six QTc values from MAXIMAL and RR as
// read back from its field, each set as the text of its whole number. An empty or zero heart
// rate leaves all seven empty; an empty or zero QT leaves the six QTc values empty. A heart
// rate whose RR does not fit the 16-bit field (a FREQUENCE of 1, which only another program can
// store) leaves all seven empty too: one bad value costs that row's computed values, never the
// reading of the table. While nobody reads them (DataSet::calculatedFieldsWanted false: a
// walk that lists stored fields only), it leaves all seven empty and computes nothing.
void Dbf1CalcFields(DataSet& dataSet);
// Makes Dbf1CalcFields the calculation callback of `dbf1`, its exam fields (which must exist)
// found once rather than by name at every row.
void SetExamCalculation(DataSet& dbf1);

// What Dbf1CalcFields gives an exam whose FREQUENCE and MAXIMAL read `heartRate` and `qt`: the
// text of each computed field as the field shows it (RR, then BAZETT, FRIDERICIA, HODGES,
// RAUTAHARJU, SAGIE and TABO), empty where the calculation leaves the field empty. The same
// calculation, for a listing that reads the two values of each row itself.
std::array<std::string, 7> ExamComputedTexts(int heartRate, int qt);

// Language driver of new exam tables: code page 850 with the French weights, so that other
// dBase programs agree with this one on the order of names.
inline constexpr int kExamLanguageId = 0x0E;

// Writes a new, empty exam table `folder`/brelvane.DBF: the eight stored fields in their
// declared order, numeric widths 4, dBase IV, driver 0x0E, with its production index
// brelvane.mdx holding the empty tags NOMINDEX and NOM_IND (header byte 28 set). The folder is made
// when missing. An existing table (whatever the case of its name) is never overwritten:
// std::runtime_error "Table already exists: \"%s\"." and nothing is touched. Returns the table's
// path.
std::string CreateExamTableFile(const std::string& folder);

// What keeps an open table from being the exam table: each stored field missing from its
// header, or there with another type or width. Empty for a sound exam table.
std::vector<std::string> ExamSchemaProblems(const DbfFile& table);

// What the exam table's rows hold that no exam can show: each heart rate whose RR interval
// does not fit its 16-bit field (a FREQUENCE of 1 another program stored), by record number.
std::vector<std::string> ExamRowProblems(DbfFile& table);

// Whether `error` is the engine's damaged-index error ("Index file \"%s\" is damaged."), with
// or without the name of the dataset before it.
bool IsDamagedIndexError(const std::exception& error);

// Deletes the production index of `table` (open, held exclusively, at `path`) and makes it anew
// from the exam table's index definitions and the table's rows; false when the old file cannot
// be deleted.
bool MakeExamIndexAnew(DbfFile& table, const std::string& path);

// Heals the index of the exam table of `folder` when nobody else holds the table: the table is
// opened alone, rows a dead writer left unwritten become deleted blank rows, and the production
// index is made anew from the rows. The table is the truth; nothing of it is lost.
struct ExamIndexRebuild {
  enum Outcome {
    irRebuilt,       // the index holds every row again
    irInUse,         // another program or workstation has the table open: nothing was done
    irNotExamTable,  // the table's fields are damaged: no index can mend it
    irFailed,        // the index could not be written (`error` says why)
  };
  Outcome outcome = irFailed;
  std::int32_t rows = 0;
  std::string error;
};
ExamIndexRebuild RebuildExamIndex(const std::string& folder);

}  // namespace brelvane
