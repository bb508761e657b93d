// The fields of a table file as the expression language sees them: the bridge that lets key
// and filter expressions read a row of a `DbfFile` through the table's own field decoding.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dbf/dbf_file.h"
#include "dbf/index/expr_parser.h"

namespace brelvane {

class CodePageConverter;

// The expression kind a table field is read as; fkOther for the kinds no expression can use.
ExprFieldKind ExprFieldKindFor(DbfFieldType type);

// Serves one open table. The table must outlive this object and keep its field list while it
// is in use (field descriptions are looked up afresh on every compile).
class DbfFileFieldSource : public ExprFieldSource {
 public:
  explicit DbfFileFieldSource(const DbfFile& table);
  ~DbfFileFieldSource() override;

  std::optional<ExprField> findField(std::string_view name) const override;
  int recordSize() const override;
  bool readInteger(const ExprField& field, const char* record, std::int64_t& out) const override;
  bool readFloat(const ExprField& field, const char* record, double& out) const override;
  bool readBoolean(const ExprField& field, const char* record, bool& out) const override;
  bool readDateTime(const ExprField& field, const char* record, double& out) const override;
  // The table's text converted to Windows ANSI; a character ANSI lacks, or a code page that
  // iconv cannot serve, leaves the bytes as they are.
  std::string toAnsi(std::string_view tableText) const override;

 private:
  bool read(const ExprField& field, const char* record, DbfFieldType as, DbfValue& out) const;

  const DbfFile& table_;
  mutable std::unique_ptr<CodePageConverter> tableCp_, ansiCp_;
  mutable bool convertersTried_ = false;
};

}  // namespace brelvane
