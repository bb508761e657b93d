// The exam record: fifteen fields in the dataset's declared order, eight of them stored in
// the exam table file. Table creation, the dataset binding and the windows all read this one
// description, so a field is named and sized in a single place.
#pragma once

#include <array>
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

// The stored fields in the order a new table file lays them out (the declared order).
// Four digits hold every heart rate and QT the form lets the user enter.
inline constexpr std::array<ExamFileField, 8> kExamFileFields{{
    {"NOM", 'C', 100, 0},
    {"PRENOM", 'C', 150, 0},
    {"NAISSANCE", 'D', 8, 0},
    {"EXAMEN", 'D', 8, 0},
    {"FREQUENCE", 'N', 4, 0},
    {"MAXIMAL", 'N', 4, 0},
    {"REMARQUE", 'C', 245, 0},
    {"SEXE", 'C', 50, 0},
}};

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
