// The engine's fixed English messages, and the few that carry a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvane {

inline constexpr std::string_view kInvalidDbfFile = "Invalid DBF file.";
inline constexpr std::string_view kRecordLocked = "Record locked.";
inline constexpr std::string_view kWriteErrorDiskFull =
    "Error while writing occurred. (Disk full?)";
inline constexpr std::string_view kWriteErrorIndexes =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
// Raised by an index file that did not throw its key violation when asked to.
inline constexpr std::string_view kKeyViolation = "Key violation. (Key already present in file).";

inline constexpr std::string_view kInvalidIndexType =
    "Invalid index type: can only be string or float.";
inline constexpr std::string_view kTooManyIndexes =
    "Can not create index: too many indexes in file.";

// "Index file \"%s\" is damaged."
std::string IndexDamagedMessage(std::string_view fileName);
// "Index result for \"%s\" too long, >100 characters (%d)."
std::string IndexResultTooLongMessage(std::string_view expression, int length);
// The key violation followed by "\r\nIndex: %s\r\nRecord=%d Key='%s'." (the key without its
// trailing blanks).
std::string KeyViolationMessage(std::string_view tagName, long recNo, std::string_view key);

// "Invalid field count: %d (must be between 1 and 4095)."
std::string InvalidFieldCountMessage(long count);
// "Cannot create field \"%s\", field type %x not supported by DBF."
std::string FieldTypeNotSupportedMessage(std::string_view fieldName, int typeOrdinal);
// "Value %s does not fit field \"%s\"."
std::string ValueDoesNotFitMessage(std::string_view valueText, std::string_view fieldName);
// "Field \"%s\": character \"%s\" cannot be stored in code page %d."
std::string CharacterNotStorableMessage(std::string_view fieldName, std::string_view character,
                                        int codePage);

// "Record %d cannot be locked: the system refused the lock."
std::string LockRefusedMessage(long recNo);

// "Record %d does not exist."
std::string RecordDoesNotExistMessage(long recNo);

// A row change refused while the production index is kept closed because its language driver
// is not the table's: "The production index \"%s\" is not open: its language driver 0x%02X
// differs from the table's 0x%02X. Close the table everywhere and run reindex to rebuild it
// from the table."
std::string IndexKeptClosedMessage(std::string_view path, int indexDriver, int tableDriver);

// "Table too large: header of %d bytes, records of %d bytes (at most 65535 each)."
std::string TableTooLargeMessage(std::size_t headerLength, std::size_t recordLength);

}  // namespace brelvane
