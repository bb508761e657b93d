#include "platform/report/core/xls_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kWsBool = 0x0081;
constexpr std::uint16_t kSetup = 0x00A1;
constexpr std::uint16_t kMergedCells = 0x00E5;
// The first number format a workbook may define itself.
constexpr std::uint16_t kFirstCustomFormat = 164;
// How many merged ranges one MERGEDCELLS record holds.
constexpr std::size_t kMergesPerRecord = 1026;

// The default cell format comes after the fifteen style formats every workbook carries; the
// formats the cells need follow it.
constexpr std::uint16_t kPlainXf = 15;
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

// Horizontal alignments of a cell format.
constexpr unsigned kAlignLeft = 1;
constexpr unsigned kAlignCentre = 2;
constexpr unsigned kAlignRight = 3;

std::string xf(std::uint16_t fontIndex, bool style, std::uint16_t format = 0,
               unsigned alignment = 0) {
  std::string d;
  u16(d, fontIndex);
  u16(d, format);
  u16(d, style ? 0xFFF5 : 0x0001);  // locked; a style has no parent
  u8(d, 0x20 | alignment);          // bottom aligned
  u8(d, 0);
  u8(d, 0);
  // The number format, font and alignment differ from the parent style's.
  u8(d, style ? 0 : 0x1C);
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
  formats_.clear();
  xfs_.clear();
  merges_.clear();
}

std::uint16_t XlsFilter::formatOf(const GridCell& cell) {
  std::string code;
  if (cell.cellKind == CellKind::ckDate) {
    code = "dd/mm/yyyy";
  } else if (cell.cellKind == CellKind::ckNumber) {
    // The unit belongs to the format: the cell holds a number that sorts and adds up.
    code = "0";
    if (!cell.unit.empty()) {
      std::string quoted;
      for (char c : cell.unit) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
      code += "\" " + quoted + "\"";
    }
  } else {
    return 0;
  }
  auto it = std::find(formats_.begin(), formats_.end(), code);
  if (it == formats_.end()) it = formats_.insert(formats_.end(), code);
  return static_cast<std::uint16_t>(kFirstCustomFormat + (it - formats_.begin()));
}

std::uint16_t XlsFilter::xfOf(const GridCell& cell) {
  const unsigned alignment = cell.align == TextAlign::taRightJustify ? kAlignRight
                             : cell.align == TextAlign::taCenter     ? kAlignCentre
                                                                     : kAlignLeft;
  const CellFormat wanted{cell.bold, alignment, formatOf(cell)};
  auto it = std::find(xfs_.begin(), xfs_.end(), wanted);
  if (it == xfs_.end()) it = xfs_.insert(xfs_.end(), wanted);
  return static_cast<std::uint16_t>(kPlainXf + 1 + (it - xfs_.begin()));
}

bool XlsFilter::takesPieces(const PageTextForecast& forecast) {
  pieceColumns_ = ForecastColumnLefts(forecast);
  lastColumnWidthMm_ = 0;
  return pieceColumns_.has_value();
}

void XlsFilter::writePage(const ReportPage& page) {
  if (!pieceColumns_) {
    writeGrid(TextGrid(page), page.widthMm);
    return;
  }
  pieces_.take(page);
  pieceWidthMm_ = page.widthMm;
  writeGrid(TextGrid(pieces_.settled(), *pieceColumns_), page.widthMm);
}

void XlsFilter::writeGrid(const TextGrid& grid, double pageWidthMm) {
  if (rows_ + grid.rows() > kMaxRows || grid.columns() > kMaxColumns) {
    throw ExportError("Impossible d'écrire le fichier " + path() +
                      " : le rapport dépasse la taille d'une feuille Excel (65536 lignes, 256 "
                      "colonnes)");
  }
  // Each column is as wide as the report has it: up to where the next one begins, the last as
  // wide as its widest box.
  const std::vector<double>& lefts = grid.columnLefts();
  for (int c = 0; c < grid.columns(); ++c) {
    const std::size_t at = static_cast<std::size_t>(c);
    double width = 0;
    if (c + 1 < grid.columns()) {
      width = lefts[at + 1] - lefts[at];
    } else {
      for (int r = 0; r < grid.rows(); ++r) {
        const GridCell& cell = grid.cell(r, c);
        if (cell.used && cell.span == 1) width = std::max(width, cell.widthMm);
      }
      // Of the pieces of a page, the widest box of them all, or the rest of the page once the
      // last piece has shown that there is none.
      if (pieceColumns_) {
        lastColumnWidthMm_ = std::max(lastColumnWidthMm_, width);
        width = lastColumnWidthMm_;
      }
      if (width == 0 && !pieceColumns_) width = pageWidthMm - lefts[at];
    }
    if (at >= columnWidthsMm_.size()) columnWidthsMm_.push_back(0);
    columnWidthsMm_[at] = std::max(columnWidthsMm_[at], width);
  }
  std::string data;
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.columns(); ++c) {
      const GridCell& cell = grid.cell(r, c);
      if (!cell.used || cell.text.empty()) continue;
      const unsigned row = static_cast<unsigned>(rows_ + r);
      data.clear();
      u16(data, row);
      u16(data, static_cast<unsigned>(c));
      u16(data, xfOf(cell));
      if (cell.cellKind == CellKind::ckText) {
        data += biffString(cell.text, false);
        record(cells_, kLabel, data);
      } else {
        const double value = cell.number;
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u32(data, static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
        u32(data, static_cast<std::uint32_t>(bits >> 32));
        record(cells_, kNumber, data);
      }
      // A box that reaches over the next columns (a title, a value aligned on the right edge
      // of the column after it) covers them, so that it keeps its place and its alignment.
      if (cell.span > 1) {
        merges_.push_back(
            {row, static_cast<unsigned>(c), static_cast<unsigned>(c + cell.span - 1)});
      }
    }
  }
  rows_ += grid.rows();
  columns_ = std::max(columns_, grid.columns());
}

void XlsFilter::writeEnd() {
  if (pieceColumns_ && !pieceColumns_->empty() && lastColumnWidthMm_ == 0 &&
      columnWidthsMm_.size() == pieceColumns_->size()) {
    columnWidthsMm_.back() = pieceWidthMm_ - pieceColumns_->back();
  }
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
  for (std::size_t i = 0; i < formats_.size(); ++i) {
    d.clear();
    u16(d, static_cast<unsigned>(kFirstCustomFormat + i));
    d += biffString(formats_[i], false);
    record(globals, kFormat, d);
  }
  for (int i = 0; i < 15; ++i) record(globals, kXf, xf(0, true));
  record(globals, kXf, xf(0, false));
  for (const CellFormat& f : xfs_) {
    record(globals, kXf, xf(f.bold ? 1 : 0, false, f.format, f.alignment));
  }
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
  // Printed, the sheet fits one page wide (as many pages down as it takes), A4 portrait.
  d.clear();
  u16(d, 0x04C1 | 0x0100);
  record(sheet, kWsBool, d);
  d.clear();
  u16(d, 9);       // A4
  u16(d, 100);     // scale, unused when fitting
  u16(d, 1);       // first page number
  u16(d, 1);       // one page wide
  u16(d, 0);       // as many pages down as needed
  u16(d, 0x0002);  // portrait
  u16(d, 600), u16(d, 600);
  for (double margin : {0.5, 0.5}) {
    std::uint64_t bits;
    std::memcpy(&bits, &margin, sizeof bits);
    u32(d, static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    u32(d, static_cast<std::uint32_t>(bits >> 32));
  }
  u16(d, 1);  // copies
  record(sheet, kSetup, d);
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
  for (std::size_t first = 0; first < merges_.size(); first += kMergesPerRecord) {
    const std::size_t count = std::min(kMergesPerRecord, merges_.size() - first);
    d.clear();
    u16(d, static_cast<unsigned>(count));
    for (std::size_t i = first; i < first + count; ++i) {
      u16(d, merges_[i].row), u16(d, merges_[i].row);
      u16(d, merges_[i].firstColumn), u16(d, merges_[i].lastColumn);
    }
    record(sheet, kMergedCells, d);
  }
  record(sheet, kEof, "");
  cells_.clear();

  WriteCompoundFile("Workbook", globals + sheet, [this](std::string_view bytes) { write(bytes); });
}

}  // namespace brelvane
