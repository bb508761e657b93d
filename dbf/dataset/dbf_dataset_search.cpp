// Searching the dataset's rows by field values (locate, lookup) and by the filter (find first,
// next, prior, last). An index whose key is the searched field serves the search when there is
// one (dbf_dataset_index.cpp); otherwise the rows are read one by one in the cursor's order
// into the scratch buffer, so that the current row and its controls are left alone until a
// row is found.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <variant>

#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/expr_support.h"
#include "platform/data/data_messages.h"
#include "platform/os/codepage.h"

namespace brelvane {

namespace {

// Finds rows by value or by filter and moves the dataset to them, or only reads from them.
// searchTo does the work of both locate and lookup: it asks the index first, falls back to
// scanFor, which tests each row with rowMatches, and then either shows the row found or puts the
// cursor back. The bytes of a found row are kept in foundRow_ so that readFetchedRow can hand them
// to the fetch without a second read. The find methods go another way: findRow uses the dataset's
// own navigation with searching_ set.
std::string Trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// Capitals as the Windows ANSI rules make them, for text that code page can hold; other text
// has its ASCII letters raised only.
std::string UpperForCompare(const std::string& utf8) {
  try {
    CodePageConverter ansi(1252);
    CodePageConversion bytes = ansi.fromUtf8(utf8);
    if (bytes.complete) return AnsiUpperCase(bytes.text);
  } catch (const CodePageUnavailableError&) {
  }
  std::string out = utf8;
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so this loop cannot damage one.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Brings integers, reals, booleans, date-times and numeric text to one type, so that a field
// matches a value given in another form: the integer 12 equals the text " 12 ".
std::optional<double> AsNumber(const FieldValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
  if (const auto* t = std::get_if<DateTime>(&value)) return t->dateTimeValue();
  if (const auto* s = std::get_if<std::string>(&value)) {
    const std::string text = Trimmed(*s);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The whole text must be a number: for "12x" strtod stops at the x, and the value counts as no
    // number.
    if (end != nullptr && *end == '\0') return number;
  }
  return std::nullopt;
}

// A null gives an empty text, which rowMatches relies on when it lets an empty text match an empty
// field.
std::string AsText(const FieldValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", *d);
    return text;
  }
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "T" : "F";
  return {};
}

bool IsTextType(FieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftMemo ||
         type == ftFmtMemo;
}

}  // namespace

// Splits the names at semicolons and trims each one. An empty last part is dropped, so "A;B;"
// gives two fields, but an empty part before a semicolon, as in "A;;B", is still passed to
// fieldByName. An empty list of names gives no fields.
std::vector<const Field*> DbfDataset::fieldList(std::string_view names) const {
  std::vector<const Field*> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = names.find(';', start);
    const std::string name =
        Trimmed(names.substr(start, end == std::string_view::npos ? names.npos : end - start));
    if (!name.empty() || end != std::string_view::npos) fields.push_back(&fieldByName(name));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// Every field must match for the row to match. values[i] belongs to fields[i], so both lists need
// the same length, which searchTo checks beforehand.
bool DbfDataset::rowMatches(Buffer& row, const std::vector<const Field*>& fields,
                            const std::vector<FieldValue>& values, LocateOptions options) {
  bool calculated = false;
  // A scan reads only the record's bytes, so calculated values must be filled before they are
  // compared; the work is skipped when no searched field is calculated.
  for (const Field* f : fields) calculated = calculated || f->calculated();
  if (calculated) fillCalculatedFields(row);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = *fields[i];
    FieldValue stored;
    if (f.calculated()) {
      if (f.calcIndex() >= 0 && static_cast<std::size_t>(f.calcIndex()) < row.calcValues.size())
        stored = row.calcValues[static_cast<std::size_t>(f.calcIndex())];
    } else if (!getFieldData(f, row, stored)) {
      stored = std::monostate{};
    }
    const FieldValue& wanted = values[i];
    if (IsNull(wanted) || IsNull(stored)) {
      // An empty text given for a text field asks for an empty field too.
      const bool emptyText =
          IsTextType(f.dataType()) && AsText(wanted).empty() && AsText(stored).empty();
      // Two nulls match, and a null never matches a value, except for the empty texts above.
      if (!(IsNull(wanted) && IsNull(stored)) && !emptyText) return false;
      continue;
    }
    if (IsTextType(f.dataType())) {
      std::string have = AsText(stored), want = AsText(wanted);
      if (options & loCaseInsensitive) {
        have = UpperForCompare(have);
        want = UpperForCompare(want);
      }
      if (options & loPartialKey) {
        // The wanted text must begin the stored one: "Du" finds "Dupont", while a stored "D" is
        // too short and fails.
        if (have.compare(0, want.size(), want) != 0) return false;
      } else if (have != want) {
        return false;
      }
      continue;
    }
    // Two date-times are compared directly; when only one side is a date-time, both go through
    // AsNumber below.
    if (std::holds_alternative<DateTime>(stored) && std::holds_alternative<DateTime>(wanted)) {
      if (std::get<DateTime>(stored) != std::get<DateTime>(wanted)) return false;
      continue;
    }
    const std::optional<double> have = AsNumber(stored), want = AsNumber(wanted);
    if (!have || !want || *have != *want) return false;
  }
  return true;
}

// On success the cursor stands on the row found and the scratch buffer holds it, and searchTo uses
// both. On failure the cursor has run to the end, and the caller must move it back.
bool DbfDataset::scanFor(const std::vector<const Field*>& fields,
                         const std::vector<FieldValue>& values, LocateOptions options) {
  auto& row = static_cast<Buffer&>(*scratch_);
  cursor_->moveBeforeFirst();
  while (cursor_->moveNext()) {
    const std::int32_t recNo = cursor_->recordNumber();
    if (recNo <= 0 || !file_->hasRecord(recNo)) continue;
    // readPage writes straight into this buffer, so it must have the full record size first.
    row.record.assign(static_cast<std::size_t>(file_->recordSize()), ' ');
    file_->readPage(recNo, row.record.data());
    // Byte 0 of a record is its deletion flag, and testing it first spares deleted rows the filter
    // and the comparison.
    if (!showDeleted_ && !row.record.empty() && row.record[0] == '*') continue;
    row.recordNumber = recNo;
    row.bookmarkFlag = bfCurrent;
    row.orderNumber = cursor_->orderNumber();
    if (filtered() && !filterAccepts(row)) continue;
    if (rowMatches(row, fields, values, options)) return true;
  }
  return false;
}

bool DbfDataset::searchTo(std::string_view keyFields, const std::vector<FieldValue>& values,
                          LocateOptions options, bool keepPosition) {
  checkActive();
  checkBrowseMode();
  const std::vector<const Field*> fields = fieldList(keyFields);
  if (fields.size() != values.size() || fields.empty())
    throw std::invalid_argument("locate: one value is needed for each key field");
  if (!cursor_) return false;
  // Where the cursor was, to go back to when nothing is found or only a lookup was asked.
  const std::int32_t before = static_cast<Buffer*>(activeBuffer()) != nullptr
                                  ? static_cast<Buffer*>(activeBuffer())->recordNumber
                                  : 0;
  std::int32_t found = 0;
  {
    const bool wasSearching = searching_;
    searching_ = filtered();
    try {
      // A true result is final even when found stays 0; only false hands the search to the scan.
      if (searchThroughIndex(fields, values, options, found)) {
        // found holds the row, or 0 when the index says there is none.
      } else if (scanFor(fields, values, options)) {
        found = cursor_->recordNumber();
      }
    } catch (...) {
      searching_ = wasSearching;
      if (before > 0) cursor_->setRecordNumber(before);
      throw;
    }
    // The earlier value is put back here and in the handler, so that neither a finished nor a
    // failed search leaves the dataset in the searching state.
    searching_ = wasSearching;
  }
  // lookup reads this number after the return, since its search leaves the cursor on the old row.
  searchFound_ = found;
  if (found > 0 && !keepPosition) {
    // The scratch buffer holds the row found, just read: the fetch that shows it takes it
    // from there.
    const auto& row = static_cast<const Buffer&>(*scratch_);
    // The bytes are kept only if the scratch buffer really holds this row at the full record size;
    // otherwise the fetch reads the file.
    if (row.recordNumber == found &&
        row.record.size() == static_cast<std::size_t>(file_->recordSize())) {
      foundRow_ = row.record;
      foundRowNumber_ = found;
    }
  }
  if (found <= 0 || keepPosition) {
    if (before > 0) {
      cursor_->setRecordNumber(before);
    } else {
      cursor_->moveBeforeFirst();
    }
    return found > 0;
  }
  // Clears the number however showRecord ends, even by an exception, so that a later fetch of the
  // same row reads the file and not these old bytes.
  struct Forget {
    std::int32_t& number;
    ~Forget() { number = 0; }
  } forget{foundRowNumber_};
  showRecord(found);
  return true;
}

// Serves the kept bytes once: the number is cleared before the swap, and the next fetch of that
// row goes to the file.
void DbfDataset::readFetchedRow(std::int32_t recNo, std::vector<std::uint8_t>& record) {
  const std::size_t size = static_cast<std::size_t>(file_->recordSize());
  if (foundRowNumber_ > 0 && foundRowNumber_ == recNo && foundRow_.size() == size) {
    foundRowNumber_ = 0;
    record.swap(foundRow_);
    return;
  }
  record.assign(size, ' ');
  file_->readPage(recNo, record.data());
}

// The bookmark is the record number in four bytes, lowest first: row 258 becomes 2, 1, 0, 0.
void DbfDataset::showRecord(std::int32_t recNo) {
  const auto value = static_cast<std::uint32_t>(recNo);
  gotoBookmark(Bookmark{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                        static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 24)});
}

bool DbfDataset::locate(std::string_view keyFields, const std::vector<FieldValue>& values,
                        LocateOptions options) {
  return searchTo(keyFields, values, options, false);
}

std::optional<std::vector<FieldValue>> DbfDataset::lookup(std::string_view keyFields,
                                                          const std::vector<FieldValue>& values,
                                                          std::string_view resultFields) {
  const std::vector<const Field*> results = fieldList(resultFields);
  // Options 0 ask for whole, case-sensitive matches, and true keeps the current row where it is.
  if (!searchTo(keyFields, values, 0, true)) return std::nullopt;
  // The row found is still in the scratch buffer, as the search read it (read again only
  // when it is not); its calculated fields are filled afresh.
  auto& row = static_cast<Buffer&>(*scratch_);
  if (row.recordNumber != searchFound_ ||
      row.record.size() != static_cast<std::size_t>(file_->recordSize())) {
    row.record.assign(static_cast<std::size_t>(file_->recordSize()), ' ');
    file_->readPage(searchFound_, row.record.data());
  }
  row.recordNumber = searchFound_;
  fillCalculatedFields(row);
  std::vector<FieldValue> out;
  for (const Field* f : results) {
    FieldValue value;
    if (f->calculated()) {
      if (f->calcIndex() >= 0 && static_cast<std::size_t>(f->calcIndex()) < row.calcValues.size())
        value = row.calcValues[static_cast<std::size_t>(f->calcIndex())];
    } else if (!getFieldData(*f, row, value)) {
      value = std::monostate{};
    }
    out.push_back(std::move(value));
  }
  return out;
}

// With fromEnd the search starts at the first or last row, as forward says; without it, it takes
// one step from the current row. Running into eof or bof, or an empty dataset, means nothing was
// found.
bool DbfDataset::findRow(bool fromEnd, bool forward) {
  checkActive();
  checkBrowseMode();
  if (!cursor_) return false;
  const Bookmark before = bookmark();
  const bool wasSearching = searching_;
  searching_ = true;
  bool found = false;
  try {
    if (fromEnd) {
      if (forward) {
        first();
      } else {
        last();
      }
      found = !isEmpty();
    } else if (isEmpty()) {
      found = false;
    } else if (forward) {
      next();
      found = !eof();
    } else {
      prior();
      found = !bof();
    }
  } catch (...) {
    searching_ = wasSearching;
    throw;
  }
  searching_ = wasSearching;
  if (found) return true;
  // Back to the row the search started from, seen as the dataset sees it.
  if (!before.empty()) {
    gotoBookmark(before);
  } else {
    first();
  }
  return false;
}

bool DbfDataset::findFirst() {
  return findRow(true, true);
}
bool DbfDataset::findLast() {
  return findRow(true, false);
}
bool DbfDataset::findNext() {
  return findRow(false, true);
}
bool DbfDataset::findPrior() {
  return findRow(false, false);
}

}  // namespace brelvane
