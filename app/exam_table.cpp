#include "app/exam_table.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/exam_qtc.h"
#include "app/exam_record.h"
#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/data/values.h"
#include "platform/os/env.h"
#include "platform/os/file.h"

namespace brelvane {

namespace {

// The range of the 16-bit RR field.
bool RRFitsItsField(long double rr) {
  return rr >= -32768.0L && rr <= 32767.0L;
}

}  // namespace

std::string ExamDataFolder(const std::optional<std::string>& dataDirOption) {
  std::string folder;
  if (dataDirOption && !dataDirOption->empty()) {
    folder = *dataDirOption;
  } else if (const char* env = std::getenv("BRELVANE_DATA_DIR"); env != nullptr && *env != 0) {
    folder = env;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home != nullptr ? home : "") + "/Brelvane/";
  }
  if (folder.empty()) folder.assign(1, '.');
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ignored);
  if (!absolute.empty()) folder = absolute.lexically_normal().string();
  if (folder.back() != '/') folder += '/';
  return folder;
}

void ConfigureDbf1(DbfDataset& dbf1, const std::string& folder) {
  dbf1.setName("Dbf1");
  dbf1.setFilePath(folder);
  dbf1.setTableName(kExamTableName);
  dbf1.setTableLevel(kExamTableLevel);
  dbf1.setExclusive(false);
  dbf1.setReadOnly(false);
  dbf1.setOpenMode(omNormal);
  dbf1.indexDefs().clear();
  for (const ExamIndexDecl& index : kExamIndexes)
    dbf1.indexDefs().add(index.tagName, index.expression, ixExpression);
  dbf1.setIndexName(kExamActiveIndex);
  for (const ExamFieldDecl& decl : kExamFields) {
    if (dbf1.findField(decl.name) != nullptr) continue;
    const FieldKind kind = decl.kind == ExamFieldKind::Computed ? fkCalculated : fkData;
    const std::string name(decl.name);
    switch (decl.type) {
      case ExamFieldType::Text:
        dbf1.addField<StringField>(name, decl.size, kind);
        break;
      case ExamFieldType::Date:
        dbf1.addField<DateField>(name, kind);
        break;
      case ExamFieldType::Smallint:
        dbf1.addField<SmallintField>(name, kind);
        break;
      case ExamFieldType::Float:
        dbf1.addField<FloatField>(name, kind);
        break;
    }
  }
  SetExamCalculation(dbf1);
}

std::string CreateExamTableFile(const std::string& folder) {
  std::string dir = folder.empty() ? std::string("./") : folder;
  if (dir.back() != '/') dir += '/';
  const std::string path = dir + std::string(kExamTableName);
  CreateFolders(dir);
  Env& env = *Env::System();
  if (env.findFileIgnoringCase(path).has_value())
    throw std::runtime_error("Table already exists: \"" + path + "\".");
  // Claiming the name exclusively first means two creators can never both write a table.
  if (const int error = env.createNewFile(path); error != 0) {
    if (error == EEXIST) throw std::runtime_error("Table already exists: \"" + path + "\".");
    throw std::runtime_error("Cannot create \"" + path + "\": " + std::strerror(error));
  }
  DbfFieldDefs fields(DbfVersion::xBaseIV);
  for (const ExamFileField& f : kExamFileFields)
    fields.add(f.name, f.dbaseType, f.width, f.decimals);
  try {
    DbfFile table;
    table.setIndexFileOpener(OpenIndexFile);
    table.assignFileName(path);
    table.setMode(pmExclusiveCreate);
    table.setDbfVersion(DbfVersion::xBaseIV);
    table.setLanguageId(kExamLanguageId);
    table.openTable();
    table.writeNewTable(fields, MemoFile::kDefaultBlockSize);
    // The production index comes with the table, both tags empty, so that every program
    // opening it finds the order of names ready.
    TagOptions options;
    options.expression = true;
    for (const ExamIndexDecl& index : kExamIndexes)
      table.attachIndex(std::string(index.tagName), std::string(index.expression), true, options);
    const bool failed = table.writeError();
    table.closeTable();
    if (failed) throw DbfWriteError(std::string(kWriteErrorDiskFull));
  } catch (...) {
    env.deleteFile(path);
    env.deleteFile(CompanionPath(path, ".mdx"));
    throw;
  }
  return path;
}

std::vector<std::string> ExamSchemaProblems(const DbfFile& table) {
  std::vector<std::string> problems;
  for (const ExamFileField& f : kExamFileFields) {
    const std::string name(f.name);
    const DbfFieldDef* field = table.findFieldDef(name);
    auto shape = [](char type, int width, int decimals) {
      std::string text(1, type);
      text += '(';
      text += std::to_string(width);
      if (decimals > 0) {
        text += ',';
        text += std::to_string(decimals);
      }
      text += ')';
      return text;
    };
    if (field == nullptr) {
      problems.push_back("Field " + name + " is missing from the table's header.");
    } else if (field->nativeFieldType() != f.dbaseType || field->size() != f.width ||
               field->precision() != f.decimals) {
      problems.push_back("Field " + name + " is " +
                         shape(field->nativeFieldType(), field->size(), field->precision()) +
                         " instead of " + shape(f.dbaseType, f.width, f.decimals) + ".");
    }
  }
  return problems;
}

std::vector<std::string> ExamRowProblems(DbfFile& table) {
  std::vector<std::string> problems;
  const DbfFieldDef* frequence = table.findFieldDef("FREQUENCE");
  if (frequence == nullptr || table.recordSize() <= 0) return problems;
  const std::size_t offset = static_cast<std::size_t>(frequence->offset());
  const std::size_t size = static_cast<std::size_t>(frequence->size());
  if (offset + size > static_cast<std::size_t>(table.recordSize())) return problems;
  const std::int32_t count = table.countRecords();
  TableRowRuns runs(table);
  for (std::int32_t r = 1; r <= count; ++r) {
    const std::uint8_t* row = runs.row(r);
    if (row == nullptr) break;
    std::string text(reinterpret_cast<const char*>(row) + offset, size);
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (text.find_first_not_of("0123456789", text[0] == '-' || text[0] == '+' ? 1 : 0) !=
            std::string::npos ||
        text.size() > 9) {
      continue;  // not a number: the check of the rows names it
    }
    const int heartRate = std::stoi(text);
    const std::optional<long double> rr = heartRate > 0 ? ComputeRR(heartRate) : std::nullopt;
    if (!rr || RRFitsItsField(*rr)) continue;
    problems.push_back("Record " + std::to_string(r) + ": FREQUENCE " + text +
                       " gives an RR interval of " + WholeNumberText(*rr) +
                       " ms, more than the 32767 ms an exam can show; its RR and QTc values "
                       "stay empty until the heart rate is corrected.");
  }
  return problems;
}

bool IsDamagedIndexError(const std::exception& error) {
  const std::string_view message = error.what();
  return message.find("Index file \"") != std::string_view::npos &&
         message.find("\" is damaged.") != std::string_view::npos;
}

bool MakeExamIndexAnew(DbfFile& table, const std::string& path) {
  if (const std::optional<std::string> old = FindCompanionFile(*Env::System(), path, ".mdx")) {
    if (!Env::System()->deleteFile(*old)) return false;
  }
  TagOptions options;
  options.expression = true;
  for (const ExamIndexDecl& decl : kExamIndexes)
    table.attachIndex(std::string(decl.tagName), std::string(decl.expression), true, options);
  return true;
}

ExamIndexRebuild RebuildExamIndex(const std::string& folder) {
  ExamIndexRebuild result;
  const std::string path = Env::System()
                               ->findFileIgnoringCase(folder + std::string(kExamTableName))
                               .value_or(folder + std::string(kExamTableName));
  try {
    DbfFile table;
    table.assignFileName(path);
    table.setMode(pmExclusiveOpen);
    // Alone, without the index: whatever the index file holds, the table opens.
    table.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
    try {
      table.openTable();
    } catch (const FileOpenError& e) {
      if (!e.sharingConflict()) throw;
      result.outcome = ExamIndexRebuild::irInUse;
      return result;
    }
    table.setIndexFileOpener(OpenIndexFile);
    if (!ExamSchemaProblems(table).empty()) {
      result.outcome = ExamIndexRebuild::irNotExamTable;
      return result;
    }
    MendUnwrittenRows(table);
    if (!MakeExamIndexAnew(table, path)) {
      result.error = "Cannot delete the index file of \"" + path + "\".";
      return result;
    }
    result.rows = table.countRecords();
    table.closeTable();
    result.outcome = ExamIndexRebuild::irRebuilt;
  } catch (const std::exception& e) {
    result.outcome = ExamIndexRebuild::irFailed;
    result.error = e.what();
  }
  return result;
}

std::unique_ptr<DbfDataset> CreateDbf1(const std::string& folder) {
  auto dbf1 = std::make_unique<DbfDataset>();
  ConfigureDbf1(*dbf1, folder);
  return dbf1;
}

namespace {

// A calculated field that whole numbers are stored into, with what the field is.
struct WholeNumberTarget {
  explicit WholeNumberTarget(Field& f)
      : field(&f), integer(dynamic_cast<IntegerField*>(&f)), real(dynamic_cast<FloatField*>(&f)) {}
  Field* field;
  IntegerField* integer;
  FloatField* real;
};

// Stores a whole number into a calculated field as setting the text of the number would, with
// no text in between where the field's own parse of that text is known: an integer field
// reads the decimal text back as the same integer (and applies its range check to it), a float
// field as the double nearest to it, which is the integer's own conversion. Any other field
// gets the text.
void StoreWholeNumber(const WholeNumberTarget& target, long double value) {
  const auto whole = static_cast<long long>(value);
  if (target.integer != nullptr) {
    target.integer->setAsLargeInt(whole);
  } else if (target.real != nullptr) {
    target.real->setAsFloat(static_cast<double>(whole));
  } else {
    target.field->setAsString(WholeNumberText(value));
  }
}

// The fields the calculation reads and fills, by their position here.
constexpr const char* kCalcFieldNames[] = {
    "FREQUENCE", "MAXIMAL", "RR", "BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"};
enum CalcField {
  kFrequence,
  kMaximal,
  kRR,
  kBazett,
  kFridericia,
  kHodges,
  kRautaharju,
  kSagie,
  kTabo
};

// The six values of the exams computed last, by heart rate, QT and RR: a table holds few
// distinct triples (a heart rate and a QT of a few hundred values each), and a listing of a
// million rows would otherwise run the formulas a million times. The formulas are the same
// whatever the row, so a value found here is the one they give.
class QtcMemo {
 public:
  QtcValues of(int heartRate, int qt, int rr) {
    const std::uint32_t h = static_cast<std::uint32_t>(heartRate) * 2654435761u ^
                            static_cast<std::uint32_t>(qt) * 2246822519u ^
                            static_cast<std::uint32_t>(rr) * 3266489917u;
    if (slots_.empty()) slots_.resize(kSlots);
    Slot& slot = slots_[(h ^ h >> 16) % kSlots];
    if (slot.used && slot.heartRate == heartRate && slot.qt == qt && slot.rr == rr) {
      QtcValues values;
      std::optional<long double>* out[] = {&values.bazett,     &values.fridericia, &values.hodges,
                                           &values.rautaharju, &values.sagie,      &values.tabo};
      for (int i = 0; i < 6; ++i) {
        if ((slot.present >> i & 1) != 0) *out[i] = static_cast<long double>(slot.values[i]);
      }
      return values;
    }
    const QtcValues values = ComputeQtc(heartRate, qt, rr);
    // Kept only where every value is a whole number that 32 bits hold as it is (always so for
    // what a heart rate and a QT of four digits give).
    const std::optional<long double>* in[] = {&values.bazett, &values.fridericia,
                                              &values.hodges, &values.rautaharju,
                                              &values.sagie,  &values.tabo};
    Slot fresh;
    for (int i = 0; i < 6; ++i) {
      if (!*in[i]) continue;
      const long double v = **in[i];
      if (!(v >= -2147483648.0L && v <= 2147483647.0L) ||
          static_cast<long double>(static_cast<std::int32_t>(v)) != v) {
        return values;
      }
      fresh.values[i] = static_cast<std::int32_t>(v);
      fresh.present = static_cast<std::uint8_t>(fresh.present | 1u << i);
    }
    fresh.heartRate = heartRate;
    fresh.qt = qt;
    fresh.rr = rr;
    fresh.used = true;
    slot = fresh;
    return values;
  }

 private:
  static constexpr std::size_t kSlots = 1u << 16;
  struct Slot {
    int heartRate = 0, qt = 0, rr = 0;
    std::int32_t values[6] = {};
    std::uint8_t present = 0;
    bool used = false;
  };
  std::vector<Slot> slots_;  // made at the first row
};

// The calculation, with `fieldAt(CalcField)` giving each field to read when it is first
// needed, and `storeAt(CalcField, value)` storing a whole number into one; `memo` (when given)
// keeps the values of the formulas met already.
template <class FieldAt, class StoreAt>
void CalculateExam(FieldAt&& fieldAt, StoreAt&& storeAt, QtcMemo* memo = nullptr) {
  // Every row fetched comes through here: the values that calculating cannot change (the
  // stored fields are read-only meanwhile) are read once.
  const int f = fieldAt(kFrequence).asInteger();
  // A negative heart rate cannot come from the form; it leaves everything empty like 0.
  if (f <= 0) return;
  const std::optional<long double> computedRR = ComputeRR(f);
  if (!computedRR) return;
  // A heart rate only another program can store (1 beat a minute) gives an RR the 16-bit field
  // cannot hold: that row's computed values stay empty, and every other row is read as ever.
  if (!RRFitsItsField(*computedRR)) return;
  storeAt(kRR, *computedRR);
  const int qt = fieldAt(kMaximal).asInteger();
  if (qt == 0) return;
  // The formulas of the RR interval take R as the field gives it back, truncated.
  const int rr = fieldAt(kRR).asInteger();
  if (rr == 0) return;
  const QtcValues values = memo != nullptr ? memo->of(f, qt, rr) : ComputeQtc(f, qt, rr);
  auto store = [&](CalcField field, const std::optional<long double>& value) {
    if (value) storeAt(field, *value);
  };
  store(kBazett, values.bazett);
  store(kFridericia, values.fridericia);
  store(kHodges, values.hodges);
  store(kRautaharju, values.rautaharju);
  store(kSagie, values.sagie);
  store(kTabo, values.tabo);
}

}  // namespace

void Dbf1CalcFields(DataSet& dataSet) {
  // A walk that shows no computed value (the exam list) asks for none.
  if (!dataSet.calculatedFieldsWanted()) return;
  auto fieldAt = [&](CalcField field) -> Field& {
    return dataSet.fieldByName(kCalcFieldNames[field]);
  };
  CalculateExam(fieldAt, [&](CalcField field, long double value) {
    StoreWholeNumber(WholeNumberTarget(fieldAt(field)), value);
  });
}

std::array<std::string, 7> ExamComputedTexts(int heartRate, int qt) {
  // The fields the calculation reads, as plain values: RR reads back what was stored into it.
  struct Value {
    int value = 0;
    int asInteger() const { return value; }
  };
  Value values[std::size(kCalcFieldNames)];
  values[kFrequence].value = heartRate;
  values[kMaximal].value = qt;
  std::array<std::string, 7> texts;
  CalculateExam([&](CalcField field) -> const Value& { return values[field]; },
                [&](CalcField field, long double value) {
                  // As StoreWholeNumber stores it: RR into its 16-bit field (the calculation
                  // has checked that it fits), the formulas into their float fields.
                  const auto whole = static_cast<long long>(value);
                  if (field == kRR) {
                    values[kRR].value = static_cast<int>(whole);
                    texts[0] = std::to_string(whole);
                  } else {
                    texts[static_cast<std::size_t>(field - kRR)] =
                        FormatGeneral(static_cast<double>(whole));
                  }
                });
  return texts;
}

void SetExamCalculation(DataSet& dbf1) {
  // The component's fields live as long as it does: they are found by name, and told apart by
  // class, once rather than at every row. Another dataset handed this callback is served by
  // name.
  std::vector<WholeNumberTarget> fields;
  for (const char* name : kCalcFieldNames) fields.emplace_back(dbf1.fieldByName(name));
  dbf1.onCalcFields = [fields = std::move(fields), owner = &dbf1,
                       memo = std::make_shared<QtcMemo>()](DataSet& dataSet) {
    if (&dataSet != owner) return Dbf1CalcFields(dataSet);
    if (!dataSet.calculatedFieldsWanted()) return;
    CalculateExam(
        [&](CalcField field) -> Field& { return *fields[field].field; },
        [&](CalcField field, long double value) { StoreWholeNumber(fields[field], value); },
        memo.get());
  };
}

}  // namespace brelvane
