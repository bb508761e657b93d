/*
 * Quotes values for ";"-separated text and parses such text back into records. AppendTableValue
 * does the quoting, and TableTextReader::next undoes it one byte at a time, straight from the
 * stream's buffer. The stream position and the count of lines carry over from one call to the
 * next, so each call resumes where the previous record ended.
 */
#include "tools/table_text.h"

#include <algorithm>

namespace brelvane {

std::string QuoteTableValue(const std::string& value) {
  std::string out;
  AppendTableValue(out, value);
  return out;
}

void AppendTableValue(std::string& out, std::string_view value) {
  // One pass over the bytes: a dump appends every value of every row through here.
  const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
    return c == ';' || c == '"' || c == '\r' || c == '\n';
  });
  if (plain) {
    out += value;
    return;
  }
  // For example a"b becomes "a""b".
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::optional<TableTextRecord> TableTextReader::next() {
  for (;;) {
    std::streambuf* buffer = in_.rdbuf();
    if (buffer == nullptr) return std::nullopt;
    TableTextRecord record;
    // Taken before parsing, because line breaks inside quoted values also advance line_.
    record.line = line_ + 1;
    std::string value;
    std::size_t bytes = 0;
    bool quoted = false;      // inside a quoted value
    bool afterQuote = false;  // a quoted value has just closed
    bool any = false;         // the record has a byte
    bool tooLong = false;
    for (;;) {
      const int c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        // Reading the buffer directly bypasses the stream's own flags, so the end is recorded by
        // hand for the blank-line test below.
        in_.setstate(std::ios::eofbit);
        if (!any) return std::nullopt;
        if (quoted && record.error.empty()) {
          record.error = "the quoted value that begins on this line has no closing quote";
        }
        ++line_;
        break;
      }
      any = true;
      const char ch = static_cast<char>(c);
      // The rest of an oversized record is skipped without being stored, so the next call starts
      // on a new record. Quotes are still followed, since a line break inside them does not end
      // the record; a doubled quote flips the flag twice and changes nothing.
      if (tooLong) {
        if (ch == '\n' && !quoted) {
          ++line_;
          break;
        }
        if (ch == '\n') ++line_;
        if (ch == '"') quoted = !quoted;
        continue;
      }
      if (++bytes > maxRecord_) {
        tooLong = true;
        record.error = "the line is longer than " + std::to_string(maxRecord_ >> 20) + " MB";
        value.clear();
        value.shrink_to_fit();
        record.values.clear();
        if (ch == '"') quoted = !quoted;
        if (ch == '\n' && !quoted) {
          ++line_;
          break;
        }
        continue;
      }
      if (quoted) {
        if (ch == '"') {
          // Peeking tells a doubled quote, which stands for one, from the closing quote.
          if (buffer->sgetc() == '"') {
            buffer->sbumpc();
            value += '"';
          } else {
            quoted = false;
            afterQuote = true;
          }
        } else {
          if (ch == '\n') ++line_;
          value += ch;
        }
        continue;
      }
      if (ch == ';') {
        record.values.push_back(std::move(value));
        value.clear();
        afterQuote = false;
        continue;
      }
      if (ch == '\n') {
        ++line_;
        // Drops the CR of a CR LF ending, but keeps one that was inside quotes.
        if (!afterQuote && !value.empty() && value.back() == '\r') value.pop_back();
        break;
      }
      if (afterQuote) {
        if (ch == '\r' && buffer->sgetc() == '\n') continue;
        // The first error is kept, and reading goes on to the end of the line.
        if (record.error.empty()) {
          record.error = "a quoted value must be followed by \";\" or the end of the line";
        }
        continue;
      }
      // A quote opens a quoted value only at its start; in 5"x it is an ordinary character.
      if (ch == '"' && value.empty()) {
        quoted = true;
        continue;
      }
      value += ch;
    }
    if (tooLong) {
      record.values.clear();
      return record;
    }
    // The last value has no ";" after it, so "a;" yields two values, the second empty.
    record.values.push_back(std::move(value));
    // A blank line is no record.
    if (record.error.empty() && record.values.size() == 1 && record.values[0].empty() &&
        !afterQuote) {
      if (in_.eof()) return std::nullopt;
      continue;
    }
    return record;
  }
}

}  // namespace brelvane
