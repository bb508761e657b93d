#include "tools/table_dump.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "app/exam_table.h"
#include "dbf/index/index_cursor.h"
#include "tools/table_text.h"

namespace brelvane {

namespace {

// Values kept by a 64-bit key, found in one probe or a few: every row of a listing asks it
// several times. Emptied when it holds kMost values, so that it stays small whatever the table.
template <class Value>
class FlatCache {
 public:
  FlatCache() : slots_(kFirstSlots) {}
  // The value kept for `key`; `make(value)` fills a new one.
  template <class Make>
  const Value& of(std::uint64_t key, Make&& make) {
    std::size_t at = slotOf(key);
    for (;; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.index == 0) break;
      if (slot.key == key) return values_[slot.index - 1];
    }
    if (values_.size() >= kMost) {
      slots_.assign(kFirstSlots, Slot{});
      values_.clear();
      return of(key, make);
    }
    if (2 * (values_.size() + 1) > slots_.size()) {
      grow();
      return of(key, make);
    }
    values_.emplace_back();
    make(values_.back());
    slots_[at] = Slot{key, static_cast<std::uint32_t>(values_.size())};
    return values_.back();
  }

 private:
  static constexpr std::size_t kFirstSlots = 256;
  static constexpr std::size_t kMost = std::size_t{1} << 15;
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t index = 0;  // 1 + the value's place; 0 for a free slot
  };
  std::size_t slotOf(std::uint64_t key) const {
    const std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ h >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.index == 0) continue;
      std::size_t at = slotOf(slot.key);
      while (slots_[at].index != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::vector<Value> values_;
};

// The text of a field of at most eight bytes (a date, a number), as the field gives it, by the
// bytes the row holds: a field's text depends on its bytes alone, and a table holds the same
// dates and numbers over and over. A miss asks the field itself.
class ShortFieldTexts {
 public:
  ShortFieldTexts(Field& field, std::size_t offset, std::size_t size)
      : field_(field), offset_(offset), size_(size) {}

  // The text of the current row's field, and its value as an integer for the numbers.
  struct Text {
    std::string text;
    int value = 0;
  };
  const Text& of(std::span<const std::uint8_t> record, bool withValue) {
    std::uint64_t key = 0;
    std::memcpy(&key, record.data() + offset_, size_);
    return texts_.of(key, [&](Text& text) {
      text.text = field_.asString();
      text.value = withValue ? field_.asInteger() : 0;
    });
  }

  static bool fits(std::size_t offset, std::size_t size, std::size_t recordSize) {
    return size > 0 && size <= 8 && offset + size <= recordSize;
  }

 private:
  Field& field_;
  std::size_t offset_;
  std::size_t size_;
  FlatCache<Text> texts_;
};

// The computed columns of a row, by its heart rate and QT, as one text with its separators.
class ComputedTexts {
 public:
  const std::string& of(int heartRate, int qt) {
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(heartRate))
                                  << 32 |
                              static_cast<std::uint32_t>(qt);
    return texts_.of(key, [&](std::string& text) {
      for (const std::string& value : ExamComputedTexts(heartRate, qt)) {
        text += ';';
        AppendTableValue(text, value);
      }
    });
  }

 private:
  FlatCache<std::string> texts_;
};

// Switches the dataset's calculation off while the listing computes the columns itself.
class CalculationOff {
 public:
  explicit CalculationOff(DataSet& dataSet)
      : dataSet_(dataSet), saved_(std::move(dataSet.onCalcFields)) {
    dataSet_.onCalcFields = nullptr;
  }
  ~CalculationOff() { dataSet_.onCalcFields = std::move(saved_); }
  CalculationOff(const CalculationOff&) = delete;
  CalculationOff& operator=(const CalculationOff&) = delete;

 private:
  DataSet& dataSet_;
  DataSet::Notify saved_;
};

}  // namespace

bool WriteExamListing(DbfDataset& dbf1, const ListingSink& write, std::size_t heldBytes) {
  // The stored fields first, then what is computed from them: the RR interval, then the
  // formulas in the order of their names, as a reader expects them.
  std::vector<std::string_view> columns;
  for (const ExamFileField& f : kExamFileFields) columns.push_back(f.name);
  constexpr std::array<std::string_view, 7> kComputed = {
      "RR", "BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"};
  for (std::string_view computed : kComputed) columns.push_back(computed);
  std::string out;
  out.reserve(kListingPieceSize + 4096);
  std::vector<Field*> fields;
  for (std::string_view name : columns) {
    if (!fields.empty()) out += ';';
    out += name;
    fields.push_back(&dbf1.fieldByName(name));
  }
  out += '\n';
  const std::size_t stored = kExamFileFields.size();

  // The rows as the exam table holds them: the stored fields read from the row, dates and
  // numbers by their bytes, and the computed ones from FREQUENCE and MAXIMAL by the exam's own
  // calculation, which then need not run for every row fetched. Any other shape of table is
  // listed through its fields.
  const DbfFile* table = dbf1.dbfFile();
  bool own = table != nullptr && dbf1.onCalcFields != nullptr &&
             dynamic_cast<IntegerField*>(fields[stored]) != nullptr;
  for (std::size_t i = stored + 1; i < fields.size(); ++i)
    own = own && dynamic_cast<FloatField*>(fields[i]) != nullptr;
  std::vector<std::unique_ptr<ShortFieldTexts>> shortTexts(stored);
  Field* frequence = nullptr;
  Field* maximal = nullptr;
  std::size_t frequenceAt = 0, maximalAt = 0;
  if (own) {
    const std::size_t recordSize = static_cast<std::size_t>(std::max(table->recordSize(), 0));
    for (std::size_t i = 0; i < stored; ++i) {
      Field& field = *fields[i];
      if (field.calculated() || field.fieldNo() <= 0 ||
          field.fieldNo() > table->fieldDefs().count()) {
        own = false;
        break;
      }
      const DbfFieldDef& column = table->fieldDefs().item(field.fieldNo() - 1);
      const auto offset = static_cast<std::size_t>(std::max(column.offset(), 0));
      const auto size = static_cast<std::size_t>(std::max(column.size(), 0));
      if (column.nativeFieldType() != 'C' && ShortFieldTexts::fits(offset, size, recordSize))
        shortTexts[i] = std::make_unique<ShortFieldTexts>(field, offset, size);
      if (columns[i] == "FREQUENCE") frequenceAt = i, frequence = &field;
      if (columns[i] == "MAXIMAL") maximalAt = i, maximal = &field;
    }
    own = own && frequence != nullptr && maximal != nullptr;
  }
  std::optional<CalculationOff> calculationOff;
  if (own) calculationOff.emplace(dbf1);
  ComputedTexts computed;

  // Start to end, writing nothing: the index may be walked in batches.
  const DbfDataset::ReadBatch batch(dbf1);
  // Until the listing outgrows what is held, nothing is written: the walk meets any damage of
  // the index (entries out of order, rows the tag lost, told at its end) before a byte goes
  // out. A longer listing first has the index walked once on its own, without the rows, then
  // goes on from its row and is written as it grows.
  IndexCursor* const cursor = dbf1.indexCursor();
  bool indexWalked = cursor == nullptr;
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) {
    if (own) {
      const std::span<const std::uint8_t> record = dbf1.currentRecordBytes();
      int heartRate = 0, qt = 0;
      for (std::size_t i = 0; i < stored; ++i) {
        if (i > 0) out += ';';
        if (shortTexts[i] && !record.empty()) {
          const bool number = i == frequenceAt || i == maximalAt;
          const ShortFieldTexts::Text& slot = shortTexts[i]->of(record, number);
          AppendTableValue(out, slot.text);
          if (i == frequenceAt) heartRate = slot.value;
          if (i == maximalAt) qt = slot.value;
        } else if (const std::size_t at = out.size();
                   i != frequenceAt && i != maximalAt && dbf1.appendFieldText(*fields[i], out)) {
          // Taken as it comes, unless it needs quoting.
          const std::string_view text = std::string_view(out).substr(at);
          if (text.find_first_of(";\"\r\n") != std::string_view::npos) {
            const std::string value(text);
            out.resize(at);
            AppendTableValue(out, value);
          }
        } else {
          AppendTableValue(out, fields[i]->asString());
          if (i == frequenceAt) heartRate = frequence->asInteger();
          if (i == maximalAt) qt = maximal->asInteger();
        }
      }
      out += computed.of(heartRate, qt);
    } else {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ';';
        AppendTableValue(out, fields[i]->asString());
      }
    }
    out += '\n';
    if (out.size() >= (indexWalked ? kListingPieceSize : heldBytes)) {
      if (!indexWalked) {
        const Bookmark here = dbf1.bookmark();
        cursor->moveBeforeFirst();
        while (cursor->moveNext()) {
        }
        dbf1.gotoBookmark(here);
        indexWalked = true;
      }
      if (!write(out)) return false;
      out.clear();
    }
  }
  return out.empty() || write(out);
}

}  // namespace brelvane
