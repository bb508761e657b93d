// Compiles every input as a key expression over a fixed exam row, and evaluates and keys
// what compiles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbf/codec/common.h"
#include "dbf/index/expr_parser.h"

namespace {

using namespace brelvane;

// Serves as both the field list and the record behind it. Character fields are described by offset
// and length into the 300-byte buffer, while the typed readers return constants and never look at
// the bytes.
class Row : public ExprFieldSource {
 public:
  // Starting from blanks leaves byte 0, the deletion flag, unset and pads each field to its full
  // width.
  Row() : record_(kSize, ' ') {
    std::memcpy(&record_[1], "Dupont", 6);
    std::memcpy(&record_[101], "Jean", 4);
    std::memcpy(&record_[251], "19580412", 8);
    std::memcpy(&record_[267], "  72", 4);
    std::memcpy(&record_[271], " 430", 4);
  }
  const char* data() const { return record_.data(); }
  // The offsets must agree with the constructor and stay inside kSize; the furthest field, NOTES,
  // ends at byte 284. MAXIMAL and POIDS share bytes 271 to 274, so the same digits are offered
  // under two kinds.
  std::optional<ExprField> findField(std::string_view name) const override {
    const std::string n = UpperAscii(name);
    if (n == "NOM") return ExprField{"NOM", ExprFieldKind::fkCharacter, 1, 100, 0};
    if (n == "PRENOM") return ExprField{"PRENOM", ExprFieldKind::fkCharacter, 101, 150, 0};
    if (n == "NAISSANCE") return ExprField{"NAISSANCE", ExprFieldKind::fkDateTime, 251, 8, 0};
    if (n == "FREQUENCE") return ExprField{"FREQUENCE", ExprFieldKind::fkInteger, 267, 4, 0};
    if (n == "MAXIMAL") return ExprField{"MAXIMAL", ExprFieldKind::fkLargeInt, 271, 4, 0};
    if (n == "POIDS") return ExprField{"POIDS", ExprFieldKind::fkFloat, 271, 4, 0};
    if (n == "NOTES") return ExprField{"NOTES", ExprFieldKind::fkOther, 275, 10, 0};
    return std::nullopt;
  }
  int recordSize() const override { return kSize; }
  bool readInteger(const ExprField&, const char*, std::int64_t& out) const override {
    out = 72;
    return true;
  }
  bool readFloat(const ExprField&, const char*, double& out) const override {
    out = 430.5;
    return true;
  }
  bool readBoolean(const ExprField&, const char*, bool& out) const override {
    out = true;
    return true;
  }
  bool readDateTime(const ExprField&, const char*, double& out) const override {
    out = 21287;
    return true;
  }
  std::string toAnsi(std::string_view t) const override { return std::string(t); }

 private:
  static constexpr int kSize = 300;
  std::string record_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  static const Row row;
  // The input has no terminating zero, so its length is passed along, which also keeps zero bytes
  // inside the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int mode = 0; mode < 2; ++mode) {
    // The try sits inside the loop so that a text refused by the first parser still reaches the
    // second.
    try {
      if (mode == 0) {
        DbfParser parser(row);
        // The input's length picks the setting: 5 bytes turn partial matching on, 6 turn it off.
        parser.setPartialMatch(size % 2 == 1);
        parser.parseExpression(text);
        parser.extractFromBuffer(row.data());
      } else {
        DbfIndexParser parser(row);
        parser.parseExpression(text);
        const std::string key = parser.buildKey(row.data());
        // A built key must have exactly the announced length; the trap turns a mismatch into a
        // crash the fuzzer reports.
        if (key.size() != static_cast<std::size_t>(parser.keyLength())) __builtin_trap();
      }
    } catch (const ParserError&) {
    } catch (const DbfError&) {
    }
  }
  return 0;
}
