/*
 * Lets expressions read a table row by passing each request to the table's own field decoding.
 * findField turns a field definition into the description the parser works with; the read methods
 * go back from its name to the definition, decode the row as a requested type and accept the
 * result only when the variant holds the matching alternative. Text takes a separate path through
 * toAnsi, which goes by way of UTF-8 with a pair of converters made on first need and then reused.
 */
#include "dbf/index/expr_table.h"

#include <span>

#include "platform/os/codepage.h"

namespace brelvane {

ExprFieldKind ExprFieldKindFor(DbfFieldType type) {
  switch (type) {
    case DbfFieldType::ftString:
    case DbfFieldType::ftFixedChar:
      return ExprFieldKind::fkCharacter;
    case DbfFieldType::ftSmallint:
    case DbfFieldType::ftInteger:
    case DbfFieldType::ftAutoInc:
      return ExprFieldKind::fkInteger;
    case DbfFieldType::ftLargeint:
      return ExprFieldKind::fkLargeInt;
    case DbfFieldType::ftFloat:
      return ExprFieldKind::fkFloat;
    case DbfFieldType::ftBoolean:
      return ExprFieldKind::fkBoolean;
    case DbfFieldType::ftDate:
    case DbfFieldType::ftDateTime:
      return ExprFieldKind::fkDateTime;
    default:
      return ExprFieldKind::fkOther;
  }
}

DbfFileFieldSource::DbfFileFieldSource(const DbfFile& table) : table_(table) {}
DbfFileFieldSource::~DbfFileFieldSource() = default;

std::optional<ExprField> DbfFileFieldSource::findField(std::string_view name) const {
  const DbfFieldDef* def = table_.findFieldDef(name);
  if (!def) return std::nullopt;
  return ExprField{def->fieldName(), ExprFieldKindFor(def->fieldType()), def->offset(), def->size(),
                   def->precision()};
}

int DbfFileFieldSource::recordSize() const {
  return table_.recordSize();
}

// The definition is looked up by name on each read, so a field the table does not have reads as
// empty. `record` must point to at least recordSize() bytes.
bool DbfFileFieldSource::read(const ExprField& field, const char* record, DbfFieldType as,
                              DbfValue& out) const {
  const DbfFieldDef* def = table_.findFieldDef(field.name);
  if (!def) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
  return table_.getFieldValue(*def, as, false, &out,
                              std::span<const std::uint8_t>(bytes, recordSize()));
}

bool DbfFileFieldSource::readInteger(const ExprField& field, const char* record,
                                     std::int64_t& out) const {
  DbfValue v;
  // Asking for the 64-bit type lets one alternative of the variant serve the integer fields of
  // different sizes.
  if (!read(field, record, DbfFieldType::ftLargeint, v)) return false;
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = *i;
    return true;
  }
  return false;
}

bool DbfFileFieldSource::readFloat(const ExprField& field, const char* record, double& out) const {
  DbfValue v;
  if (!read(field, record, DbfFieldType::ftFloat, v)) return false;
  if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
    return true;
  }
  return false;
}

bool DbfFileFieldSource::readBoolean(const ExprField& field, const char* record, bool& out) const {
  DbfValue v;
  if (!read(field, record, DbfFieldType::ftBoolean, v)) return false;
  if (const auto* b = std::get_if<bool>(&v)) {
    out = *b;
    return true;
  }
  return false;
}

bool DbfFileFieldSource::readDateTime(const ExprField& field, const char* record,
                                      double& out) const {
  const DbfFieldDef* def = table_.findFieldDef(field.name);
  if (!def) return false;
  DbfValue v;
  // Decoded as the field's own declared type, since both date and date-time fields come through
  // here.
  if (!read(field, record, def->fieldType(), v)) return false;
  if (const auto* d = std::get_if<DbfDateTime>(&v)) {
    out = d->dateTimeValue();
    return true;
  }
  return false;
}

std::string DbfFileFieldSource::toAnsi(std::string_view tableText) const {
  const int cp = table_.useCodePage();
  if (cp == 1252) return std::string(tableText);
  if (!convertersTried_) {
    // Set before the attempt, so a code page that cannot be served is tried once and not again for
    // each value.
    convertersTried_ = true;
    try {
      tableCp_ = std::make_unique<CodePageConverter>(cp);
      ansiCp_ = std::make_unique<CodePageConverter>(1252);
    } catch (const CodePageUnavailableError&) {
      // Both are dropped together, because the second constructor may fail after the first
      // succeeded; the test of tableCp_ below then answers for ansiCp_ too.
      tableCp_.reset();
      ansiCp_.reset();
    }
  }
  if (!tableCp_) return std::string(tableText);
  const CodePageConversion utf8 = tableCp_->toUtf8(tableText);
  // An incomplete conversion is discarded whole, so the result never mixes converted and original
  // bytes.
  if (!utf8.complete) return std::string(tableText);
  const CodePageConversion ansi = ansiCp_->fromUtf8(utf8.text);
  return ansi.complete ? ansi.text : std::string(tableText);
}

}  // namespace brelvane
