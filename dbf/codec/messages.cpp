/*
 * Builds the engine's English messages that carry a value, each returned as a new string. The
 * functions keep no state and check nothing: limits such as 4095 or 65535 are fixed text, and
 * testing them is left to the caller. Most texts are joined from strings and decimal numbers,
 * while snprintf serves where a number appears in hexadecimal.
 */
#include "dbf/codec/messages.h"

#include <cstdio>

namespace brelvane {

std::string IndexDamagedMessage(std::string_view fileName) {
  return "Index file \"" + std::string(fileName) + "\" is damaged.";
}

std::string IndexResultTooLongMessage(std::string_view expression, int length) {
  return "Index result for \"" + std::string(expression) + "\" too long, >100 characters (" +
         std::to_string(length) + ").";
}

// Trimming narrows only the local view, so the caller's key is untouched; "AB  " is shown as 'AB'
// and a key of nothing but blanks as ''.
std::string KeyViolationMessage(std::string_view tagName, long recNo, std::string_view key) {
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return std::string(kKeyViolation) + "\r\nIndex: " + std::string(tagName) +
         "\r\nRecord=" + std::to_string(recNo) + " Key='" + std::string(key) + "'.";
}

std::string InvalidFieldCountMessage(long count) {
  return "Invalid field count: " + std::to_string(count) + " (must be between 1 and 4095).";
}

std::string FieldTypeNotSupportedMessage(std::string_view fieldName, int typeOrdinal) {
  char hex[16];
  // Prints lower-case digits without a prefix, so 26 becomes "1a"; the buffer has ample room for
  // the eight digits of a 32-bit value.
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(typeOrdinal));
  return "Cannot create field \"" + std::string(fieldName) + "\", field type " + hex +
         " not supported by DBF.";
}

std::string ValueDoesNotFitMessage(std::string_view valueText, std::string_view fieldName) {
  return "Value " + std::string(valueText) + " does not fit field \"" + std::string(fieldName) +
         "\".";
}

std::string CharacterNotStorableMessage(std::string_view fieldName, std::string_view character,
                                        int codePage) {
  return "Field \"" + std::string(fieldName) + "\": character \"" + std::string(character) +
         "\" cannot be stored in code page " + std::to_string(codePage) + ".";
}

std::string LockRefusedMessage(long recNo) {
  return "Record " + std::to_string(recNo) + " cannot be locked: the system refused the lock.";
}

std::string RecordDoesNotExistMessage(long recNo) {
  return "Record " + std::to_string(recNo) + " does not exist.";
}

std::string IndexKeptClosedMessage(std::string_view path, int indexDriver, int tableDriver) {
  char drivers[64];
  // The masks hold each id to two digits, which keeps this part at a fixed length that fits the
  // buffer. The path can be of any length and is therefore appended to the string instead.
  std::snprintf(drivers, sizeof drivers, "0x%02X differs from the table's 0x%02X",
                static_cast<unsigned>(indexDriver & 0xFF),
                static_cast<unsigned>(tableDriver & 0xFF));
  std::string text = "The production index \"";
  text += path;
  text += "\" is not open: its language driver ";
  text += drivers;
  text += ". Close the table everywhere and run reindex to rebuild it from the table.";
  return text;
}

std::string TableTooLargeMessage(std::size_t headerLength, std::size_t recordLength) {
  return "Table too large: header of " + std::to_string(headerLength) + " bytes, records of " +
         std::to_string(recordLength) + " bytes (at most 65535 each).";
}

}  // namespace brelvane
