/*
 * Converts text between numbered code pages and UTF-8 with iconv. A number is looked up in a fixed
 * table of iconv names, and a converter opens one handle for each direction and keeps both until
 * it is destroyed. Both conversions run the same loop: iconv goes as far as it can, the loop
 * decides about the character it stopped at, and then either resumes behind it or returns its
 * offset and length. The ANSI and OEM numbers are separate process-wide settings that the
 * conversions do not read.
 */
#include "platform/os/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace brelvane {

namespace {

// Atomic, so one thread may set a number while others read it; the two are stored separately and
// never change as a pair.
std::atomic<int> gAnsiCodePage{1252};
std::atomic<int> gOemCodePage{850};

struct KnownCodePage {
  int number;
  const char* iconvName;
};

// Every code page that a language driver names, with the name glibc's iconv knows it by.
// Mazovia (620), Kamenicky (867, 895) and Mac Greek (10006) have no converter there; a table
// in one of them opens without translation.
constexpr KnownCodePage kKnownCodePages[] = {
    {437, "CP437"},
    {620, "CP620"},
    {737, "CP737"},
    {850, "CP850"},
    {852, "CP852"},
    {857, "CP857"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {865, "CP865"},
    {866, "CP866"},
    {867, "CP867"},
    {868, "CP868"},
    {874, "CP874"},
    {895, "CP895"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {10000, "MACINTOSH"},
    {10006, "MACGREEK"},
    {10007, "CP10007"},
    {10029, "MAC-CENTRALEUROPE"},
};

// Windows code page 1252 gives its five unassigned bytes the C1 control characters of the
// same value; glibc leaves them undefined. Taking them over keeps every byte of a 1252 table
// readable and writable unchanged.
bool IsCp1252Gap(unsigned char byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// iconv_open takes the target encoding first and the source second; swapping them would silently
// reverse the conversion.
iconv_t OpenIconv(const char* to, const char* from) {
  return iconv_open(to, from);
}

bool IsOpen(iconv_t cd) {
  // iconv_open reports failure as the value -1, so a test against nullptr would take a failed
  // handle for an open one.
  return cd != reinterpret_cast<iconv_t>(-1);
}

// Runs iconv over `input` until it ends or stops at a byte it cannot convert. Returns the
// number of input bytes consumed; `error` receives errno of the stop (0 when all converted).
std::size_t RunIconv(iconv_t cd, std::string_view input, std::string& out, int& error) {
  error = 0;
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    // iconv advances `in` and lowers `inLeft` itself, so each round continues where the last one
    // stopped.
    std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (rc == static_cast<std::size_t>(-1)) {
      // E2BIG only means that the buffer is full. Its content is already in `out`, so the next
      // round starts with an empty buffer.
      if (errno == E2BIG) continue;
      error = errno;
      break;
    }
  }
  // Flush any shift state (none of the code pages here has one, but iconv asks for it).
  char* outPtr = buffer;
  // This call also puts the handle back in its initial state, so the next run starts afresh even
  // after an error. It may change errno, which is why `error` was copied before it.
  std::size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  return input.size() - inLeft;
}

}  // namespace

int AnsiCodePage() {
  return gAnsiCodePage.load();
}
int OemCodePage() {
  return gOemCodePage.load();
}
void SetAnsiCodePage(int codePage) {
  gAnsiCodePage.store(codePage);
}
void SetOemCodePage(int codePage) {
  gOemCodePage.store(codePage);
}

const char* IconvNameOf(int codePage) {
  for (const KnownCodePage& known : kKnownCodePages) {
    if (known.number == codePage) return known.iconvName;
  }
  return nullptr;
}

bool CodePageAvailable(int codePage) {
  const char* name = IconvNameOf(codePage);
  if (name == nullptr) return false;
  // A name in the table does not prove that a converter exists, so both directions are opened as a
  // trial. One may open without the other, hence the separate closes.
  iconv_t to = OpenIconv("UTF-8", name);
  iconv_t from = OpenIconv(name, "UTF-8");
  bool ok = IsOpen(to) && IsOpen(from);
  if (IsOpen(to)) iconv_close(to);
  if (IsOpen(from)) iconv_close(from);
  return ok;
}

const std::vector<int>& AvailableCodePages() {
  // The trial opens run on the first call only; initialization of a local static is thread-safe,
  // and later calls return the same vector.
  static const std::vector<int> pages = [] {
    std::vector<int> found;
    for (const KnownCodePage& known : kKnownCodePages) {
      if (CodePageAvailable(known.number)) found.push_back(known.number);
    }
    std::sort(found.begin(), found.end());
    return found;
  }();
  return pages;
}

CodePageUnavailableError::CodePageUnavailableError(int codePage)
    : std::runtime_error("Code page " + std::to_string(codePage) + " is not available."),
      codePage_(codePage) {}

std::size_t Utf8CharLength(std::string_view text, std::size_t offset) {
  // Only an offset at or past the end gives 0; inside the text the result is at least 1, so a
  // caller stepping by it always advances.
  if (offset >= text.size()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(offset);
  // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and bytes from 0xF5 up cannot start a character
  // and get 0 here, which becomes 1 below. C3 A9 gives 2, while C3 41 gives 1, because 41 is no
  // continuation byte.
  std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || offset + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(offset + i) & 0xC0) != 0x80) return 1;
  }
  return length;
}

CodePageConverter::CodePageConverter(int codePage)
    : codePage_(codePage), toUtf8_(nullptr), fromUtf8_(nullptr) {
  const char* name = IconvNameOf(codePage);
  if (name == nullptr) throw CodePageUnavailableError(codePage);
  iconv_t to = OpenIconv("UTF-8", name);
  iconv_t from = OpenIconv(name, "UTF-8");
  // The destructor does not run for an object whose constructor throws, so a handle that did open
  // must be closed here.
  if (!IsOpen(to) || !IsOpen(from)) {
    if (IsOpen(to)) iconv_close(to);
    if (IsOpen(from)) iconv_close(from);
    throw CodePageUnavailableError(codePage);
  }
  toUtf8_ = to;
  fromUtf8_ = from;
}

CodePageConverter::~CodePageConverter() {
  iconv_close(static_cast<iconv_t>(toUtf8_));
  iconv_close(static_cast<iconv_t>(fromUtf8_));
}

CodePageConversion CodePageConverter::toUtf8(std::string_view bytes, UndefinedByte undefined) {
  CodePageConversion result;
  result.text.reserve(bytes.size());
  iconv_t cd = static_cast<iconv_t>(toUtf8_);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    int error = 0;
    // Example in 1252 for the bytes 41 81 42: the first run appends "A" and stops at offset 1, the
    // gap branch appends C2 81, and the second run converts 42.
    pos += RunIconv(cd, bytes.substr(pos), result.text, error);
    if (error == 0) break;
    unsigned char bad = static_cast<unsigned char>(bytes[pos]);
    if (codePage_ == 1252 && IsCp1252Gap(bad)) {
      // UTF-8 writes U+0080 to U+00BF as C2 followed by the byte of the same value, so 0x81
      // becomes C2 81.
      result.text.push_back(static_cast<char>(0xC2));
      result.text.push_back(static_cast<char>(bad));
    } else if (undefined == UndefinedByte::cpReplace) {
      // `complete` stays true in this mode, so the caller learns of a replacement only from the
      // text.
      result.text.append("\xEF\xBF\xBD");
    } else {
      result.complete = false;
      result.badOffset = pos;
      // EILSEQ marks an invalid sequence and reports one byte. EINVAL means that the input ends
      // inside a character, so all the remaining bytes belong to it.
      result.badLength = bytes.size() - pos < 2 || error == EILSEQ ? 1 : bytes.size() - pos;
      return result;
    }
    ++pos;
  }
  return result;
}

CodePageConversion CodePageConverter::fromUtf8(std::string_view utf8) {
  CodePageConversion result;
  result.text.reserve(utf8.size());
  iconv_t cd = static_cast<iconv_t>(fromUtf8_);
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    int error = 0;
    pos += RunIconv(cd, utf8.substr(pos), result.text, error);
    if (error == 0) break;
    std::size_t length = Utf8CharLength(utf8, pos);
    // The reverse of the gap rule in toUtf8: C2 81 becomes the single byte 81. A length of 2 also
    // guarantees that the second byte exists.
    if (codePage_ == 1252 && length == 2 && static_cast<unsigned char>(utf8[pos]) == 0xC2 &&
        IsCp1252Gap(static_cast<unsigned char>(utf8[pos + 1]))) {
      result.text.push_back(utf8[pos + 1]);
      pos += 2;
      continue;
    }
    result.complete = false;
    result.badOffset = pos;
    // Converting "5€" to 437 leaves "5" in `text`, with offset 1 and length 3, the whole euro
    // sign.
    result.badLength = length;
    return result;
  }
  return result;
}

}  // namespace brelvane
