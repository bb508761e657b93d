// The exam record: fifteen fields in the dataset's declared order, eight of them stored in
// the exam table file. Table creation, the dataset binding and the windows all read this one
// description, so a field is named and sized in a single place.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brelvane {

enum class ExamFieldKind { Stored, Computed };
enum class ExamFieldType { Text, Date, Smallint, Float };

struct ExamFieldDecl {
  std::string_view name;
  ExamFieldKind kind;
  ExamFieldType type;
  int size;  // characters for text fields, 0 otherwise
};

// dBase description of a stored field as a new table file gets it.
struct ExamFileField {
  std::string_view name;
  char dbaseType;  // 'C', 'D' or 'N'
  int width;
  int decimals;
};

inline constexpr std::array<ExamFieldDecl, 15> kExamFields{{
    {"NOM", ExamFieldKind::Stored, ExamFieldType::Text, 100},
    {"PRENOM", ExamFieldKind::Stored, ExamFieldType::Text, 150},
    {"NAISSANCE", ExamFieldKind::Stored, ExamFieldType::Date, 0},
    {"EXAMEN", ExamFieldKind::Stored, ExamFieldType::Date, 0},
    {"FREQUENCE", ExamFieldKind::Stored, ExamFieldType::Smallint, 0},
    {"RR", ExamFieldKind::Computed, ExamFieldType::Smallint, 0},
    {"MAXIMAL", ExamFieldKind::Stored, ExamFieldType::Smallint, 0},
    {"BAZETT", ExamFieldKind::Computed, ExamFieldType::Float, 0},
    {"FRIDERICIA", ExamFieldKind::Computed, ExamFieldType::Float, 0},
    {"HODGES", ExamFieldKind::Computed, ExamFieldType::Float, 0},
    {"TABO", ExamFieldKind::Computed, ExamFieldType::Float, 0},
    {"RAUTAHARJU", ExamFieldKind::Computed, ExamFieldType::Float, 0},
    {"SAGIE", ExamFieldKind::Computed, ExamFieldType::Float, 0},
    {"REMARQUE", ExamFieldKind::Stored, ExamFieldType::Text, 245},
    {"SEXE", ExamFieldKind::Stored, ExamFieldType::Text, 50},
}};

// The dBase description a stored field gets in a new table file. Four digits hold every heart
// rate and QT the form lets the user enter.
constexpr ExamFileField ExamFileFieldOf(const ExamFieldDecl& decl) {
  switch (decl.type) {
    case ExamFieldType::Text:
      return {decl.name, 'C', decl.size, 0};
    case ExamFieldType::Date:
      return {decl.name, 'D', 8, 0};
    case ExamFieldType::Smallint:
      return {decl.name, 'N', 4, 0};
    case ExamFieldType::Float:
      break;
  }
  throw "an exam field stored in the file is text, a date or a whole number";
}

constexpr std::size_t ExamStoredFieldCount() {
  std::size_t count = 0;
  for (const ExamFieldDecl& decl : kExamFields) count += decl.kind == ExamFieldKind::Stored;
  return count;
}

// The stored fields in the order a new table file lays them out (the declared order).
inline constexpr std::array<ExamFileField, ExamStoredFieldCount()> kExamFileFields = [] {
  std::array<ExamFileField, ExamStoredFieldCount()> fields{};
  std::size_t at = 0;
  for (const ExamFieldDecl& decl : kExamFields) {
    if (decl.kind == ExamFieldKind::Stored) fields[at++] = ExamFileFieldOf(decl);
  }
  return fields;
}();

inline constexpr std::string_view kExamTableName = "brelvane.DBF";
inline constexpr int kExamTableLevel = 4;

struct ExamIndexDecl {
  std::string_view tagName;
  std::string_view expression;
};
inline constexpr std::array<ExamIndexDecl, 2> kExamIndexes{{
    {"NOMINDEX", "NOM"},
    {"NOM_IND", "NOM"},
}};
inline constexpr std::string_view kExamActiveIndex = "NOM_IND";

// The declaration of a field by name, or nothing when the record has no such field.
std::optional<ExamFieldDecl> FindExamField(std::string_view name);

}  // namespace brelvane
