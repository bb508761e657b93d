#include "platform/report/core/xls_filter.h"

#include <algorithm>
#include <cmath>

#include "platform/report/core/compound_file.h"
#include "platform/report/core/text_grid.h"

namespace brelvane {

namespace {

// Record numbers of the BIFF8 format.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kColInfo = 0x007D;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kWindow2 = 0x023E;

// The default cell format comes after the fifteen style formats every workbook carries.
constexpr std::uint16_t kPlainXf = 15;
constexpr std::uint16_t kBoldXf = 16;
// A LABEL record holds at most this many UTF-16 units within the 8224-byte record limit.
constexpr std::size_t kMaxLabelUnits = 4000;
constexpr double kMmPerCharacter = 2.0;

void u8(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xFF));
}
void u16(std::string& out, unsigned v) {
  u8(out, v);
  u8(out, v >> 8);
}
void u32(std::string& out, std::uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}

void record(std::string& out, std::uint16_t type, const std::string& data) {
  u16(out, type);
  u16(out, static_cast<unsigned>(data.size()));
  out += data;
}

std::string bof(std::uint16_t kind) {
  std::string d;
  u16(d, 0x0600);  // BIFF8
  u16(d, kind);
  u16(d, 0x0DBB);  // build
  u16(d, 0x07CC);  // year
  u32(d, 0);       // file history
  u32(d, 0x06);    // lowest version that reads the file
  return d;
}

std::string font(bool bold) {
  std::string d;
  u16(d, 200);  // 10 pt in twentieths of a point
  u16(d, 0);
  u16(d, 0x7FFF);  // automatic colour
  u16(d, bold ? 700 : 400);
  u16(d, 0);
  u8(d, 0);
  u8(d, 2);  // swiss family
  u8(d, 0);
  u8(d, 0);
  const std::string name = "Arial";
  u8(d, static_cast<unsigned>(name.size()));
  u8(d, 0);  // 8-bit characters
  d += name;
  return d;
}

std::string xf(std::uint16_t fontIndex, bool style) {
  std::string d;
  u16(d, fontIndex);
  u16(d, 0);                        // General number format
  u16(d, style ? 0xFFF5 : 0x0001);  // locked; a style has no parent
  u8(d, 0x20);                      // bottom aligned
  u8(d, 0);
  u8(d, 0);
  u8(d, !style && fontIndex != 0 ? 0x08 : 0);  // the font differs from the parent style's
  u32(d, 0);
  u32(d, 0);
  u16(d, 0x20C0);
  return d;
}

// A Unicode string with a 16-bit length: 8-bit when every character is below U+0100.
std::string biffString(std::string_view utf8, bool shortLength) {
  std::u32string chars = DecodeUtf8(utf8);
  std::string units = EncodeUtf16Le(chars);
  std::size_t count = std::min(units.size() / 2, kMaxLabelUnits);
  // never end on the first half of a surrogate pair
  if (count > 0 && count < units.size() / 2) {
    unsigned last = static_cast<unsigned char>(units[count * 2 - 2]) |
                    (static_cast<unsigned char>(units[count * 2 - 1]) << 8);
    if (last >= 0xD800 && last < 0xDC00) --count;
  }
  bool wide = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (units[i * 2 + 1] != 0) wide = true;
  }
  std::string d;
  if (shortLength) {
    count = std::min<std::size_t>(count, 255);
    u8(d, static_cast<unsigned>(count));
  } else {
    u16(d, static_cast<unsigned>(count));
  }
  u8(d, wide ? 1 : 0);
  for (std::size_t i = 0; i < count; ++i) {
    d.push_back(units[i * 2]);
    if (wide) d.push_back(units[i * 2 + 1]);
  }
  return d;
}

}  // namespace

XlsFilter::XlsFilter(std::string path, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)) {}

void XlsFilter::writeBegin(const ReportDocumentInfo&) {
  cells_.clear();
  rows_ = 0;
  columns_ = 0;
  columnWidthsMm_.clear();
}

void XlsFilter::writePage(const ReportPage& page) {
  TextGrid grid(page);
  if (rows_ + grid.rows() > kMaxRows || grid.columns() > kMaxColumns) {
    throw ExportError("Impossible d'écrire le fichier " + path() +
                      " : le rapport dépasse la taille d'une feuille Excel (65536 lignes, 256 "
                      "colonnes)");
  }
  const std::vector<double>& lefts = grid.columnLefts();
  for (int c = 0; c < grid.columns(); ++c) {
    double next = c + 1 < grid.columns() ? lefts[static_cast<std::size_t>(c) + 1] : page.widthMm;
    double width = next - lefts[static_cast<std::size_t>(c)];
    if (static_cast<std::size_t>(c) >= columnWidthsMm_.size()) columnWidthsMm_.push_back(0);
    columnWidthsMm_[static_cast<std::size_t>(c)] =
        std::max(columnWidthsMm_[static_cast<std::size_t>(c)], width);
  }
  std::string data;
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.columns(); ++c) {
      const GridCell& cell = grid.cell(r, c);
      if (!cell.used || cell.text.empty()) continue;
      data.clear();
      u16(data, static_cast<unsigned>(rows_ + r));
      u16(data, static_cast<unsigned>(c));
      u16(data, cell.bold ? kBoldXf : kPlainXf);
      data += biffString(cell.text, false);
      record(cells_, kLabel, data);
    }
  }
  rows_ += grid.rows();
  columns_ = std::max(columns_, grid.columns());
}

void XlsFilter::writeEnd() {
  std::string d;
  std::string globals;
  record(globals, kBof, bof(0x0005));
  d.clear();
  u16(d, 1200);  // UTF-16
  record(globals, kCodePage, d);
  d.clear();
  u16(d, 0), u16(d, 0), u16(d, 15000), u16(d, 9000), u16(d, 0x0038);
  u16(d, 0), u16(d, 0), u16(d, 1), u16(d, 600);
  record(globals, kWindow1, d);
  // Font 4 does not exist in this format's numbering: five records give fonts 0-3 and 5.
  for (bool bold : {false, true, false, false, true}) record(globals, kFont, font(bold));
  for (int i = 0; i < 15; ++i) record(globals, kXf, xf(0, true));
  record(globals, kXf, xf(0, false));
  record(globals, kXf, xf(1, false));
  d.clear();
  u16(d, 0x8000), u8(d, 0), u8(d, 0xFF);  // the built-in Normal style on XF 0
  record(globals, kStyle, d);
  std::string sheetName = biffString("Feuil1", true);
  // BOUNDSHEET: the sheet's offset, then visibility, kind and name
  std::size_t boundSheetSize = 4 + 4 + 2 + sheetName.size();
  std::size_t eofSize = 4;
  std::uint32_t sheetOffset = static_cast<std::uint32_t>(globals.size() + boundSheetSize + eofSize);
  d.clear();
  u32(d, sheetOffset), u8(d, 0), u8(d, 0);
  d += sheetName;
  record(globals, kBoundSheet, d);
  record(globals, kEof, "");

  std::string sheet;
  record(sheet, kBof, bof(0x0010));
  for (std::size_t c = 0; c < columnWidthsMm_.size(); ++c) {
    double characters = std::clamp(columnWidthsMm_[c] / kMmPerCharacter, 4.0, 100.0);
    d.clear();
    u16(d, static_cast<unsigned>(c)), u16(d, static_cast<unsigned>(c));
    u16(d, static_cast<unsigned>(std::lround(characters * 256)));
    u16(d, kPlainXf), u16(d, 0), u16(d, 0);
    record(sheet, kColInfo, d);
  }
  d.clear();
  u32(d, 0), u32(d, static_cast<std::uint32_t>(rows_)), u16(d, 0);
  u16(d, static_cast<unsigned>(columns_)), u16(d, 0);
  record(sheet, kDimensions, d);
  sheet += cells_;
  d.clear();
  u16(d, 0x06B6), u16(d, 0), u16(d, 0), u16(d, 0x40), u16(d, 0), u16(d, 0), u16(d, 0);
  u32(d, 0);
  record(sheet, kWindow2, d);
  record(sheet, kEof, "");
  cells_.clear();

  WriteCompoundFile("Workbook", globals + sheet, [this](std::string_view bytes) { write(bytes); });
}

}  // namespace brelvane
