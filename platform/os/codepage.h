// Code pages of the tables, converted to and from the UTF-8 text that the program keeps in
// memory. Every conversion goes through iconv; a character that a code page cannot hold is
// reported to the caller, never replaced behind its back.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

// The code pages that stand for the system's "ANSI" and "OEM" code pages: a table whose
// language driver names no code page is read in the ANSI one. Process-wide; the setters exist
// for the tools and the tests.
int AnsiCodePage();
int OemCodePage();
void SetAnsiCodePage(int codePage);
void SetOemCodePage(int codePage);

// The iconv name of a code page number of the language drivers, or nullptr when the program
// knows no name for it.
const char* IconvNameOf(int codePage);

// Whether iconv on this machine converts the code page in both directions.
bool CodePageAvailable(int codePage);

// Every code page number of the language drivers that iconv on this machine can serve, in
// ascending order. Computed once.
const std::vector<int>& AvailableCodePages();

// The code page has no iconv converter on this machine.
class CodePageUnavailableError : public std::runtime_error {
 public:
  explicit CodePageUnavailableError(int codePage);
  int codePage() const { return codePage_; }

 private:
  int codePage_;
};

// The outcome of one conversion. When `complete` is false, `text` holds what was converted
// before the failure and `badOffset`/`badLength` locate the input bytes that could not be
// converted (one whole UTF-8 character when encoding; the offending bytes when decoding).
struct CodePageConversion {
  std::string text;
  bool complete = true;
  std::size_t badOffset = 0;
  std::size_t badLength = 0;
};

// How a byte that names no character of the code page is decoded.
enum class UndefinedByte {
  cpReport,   // stop and report it
  cpReplace,  // show it as U+FFFD and go on (for display; encoding U+FFFD back fails)
};

// Converts between one code page and UTF-8. Holds its iconv handles, so one object serves
// one thread, like the table that owns it.
class CodePageConverter {
 public:
  // Throws CodePageUnavailableError when iconv lacks the code page.
  explicit CodePageConverter(int codePage);
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  int codePage() const { return codePage_; }

  // Bytes in this code page to UTF-8.
  CodePageConversion toUtf8(std::string_view bytes,
                            UndefinedByte undefined = UndefinedByte::cpReport);
  // UTF-8 to bytes in this code page; a character the code page lacks, or a byte that is not
  // UTF-8, stops the conversion and is reported.
  CodePageConversion fromUtf8(std::string_view utf8);

 private:
  int codePage_;
  void* toUtf8_;    // iconv_t
  void* fromUtf8_;  // iconv_t
};

// The length in bytes of the UTF-8 character that starts at `text[offset]`: 1 for a byte that
// does not start a well-formed character.
std::size_t Utf8CharLength(std::string_view text, std::size_t offset);

}  // namespace brelvane
