/*
 * Looks a field up by exact, case-sensitive name in declared order.
 */
#include "app/exam_record.h"

namespace brelvane {

std::optional<ExamFieldDecl> FindExamField(std::string_view name) {
  for (const auto& f : kExamFields)
    if (f.name == name) return f;
  return std::nullopt;
}

}  // namespace brelvane
