#include "platform/report/core/rtf_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/report/core/text_grid.h"

namespace brelvane {

namespace {

constexpr double kTwipsPerMm = 1440.0 / 25.4;
constexpr double kMarginMm = 10.0;
// The paragraphs that end a page and carry the page break: one point high.
constexpr long kBreakLineTwips = 20;
// Cells without inner margins, so that a text starts at its box's edge.
constexpr const char* kNoPadding =
    "\\trpaddl0\\trpaddr0\\trpaddt0\\trpaddb0\\trpaddfl3\\trpaddfr3\\trpaddft3\\trpaddfb3";

long twips(double mm) {
  return std::lround(mm * kTwipsPerMm);
}

std::string number(long value) {
  return std::to_string(value);
}

}  // namespace

std::string RtfEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char hex[8];
  for (char32_t cp : DecodeUtf8(utf8)) {
    if (cp == U'\\' || cp == U'{' || cp == U'}') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == U'\n') {
      out += "\\line ";
    } else if (cp == U'\t') {
      out += "\\tab ";
    } else if (cp < 0x20 || cp == 0x7F) {
      // other control characters have no place in a document
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp >= 0xA0 && cp <= 0xFF) {
      // Windows-1252 and Latin-1 agree on this range.
      std::snprintf(hex, sizeof hex, "\\'%02x", static_cast<unsigned>(cp));
      out += hex;
    } else {
      std::u32string one(1, cp);
      std::string units = EncodeUtf16Le(one);
      for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        int unit =
            static_cast<unsigned char>(units[i]) | (static_cast<unsigned char>(units[i + 1]) << 8);
        if (unit >= 0x8000) unit -= 0x10000;
        out += "\\u" + std::to_string(unit) + "?";
      }
    }
  }
  return out;
}

RtfFilter::RtfFilter(std::string path, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)) {}

int RtfFilter::fontIndex(const std::string& family) {
  auto it = std::find(fonts_.begin(), fonts_.end(), family);
  if (it != fonts_.end()) return static_cast<int>(it - fonts_.begin());
  fonts_.push_back(family);
  return static_cast<int>(fonts_.size() - 1);
}

int RtfFilter::colorIndex(Rgb color) {
  auto it = std::find(colors_.begin(), colors_.end(), color);
  if (it != colors_.end()) return static_cast<int>(it - colors_.begin()) + 1;
  colors_.push_back(color);
  return static_cast<int>(colors_.size());
}

namespace {
constexpr std::size_t kSpoolPiece = std::size_t{1} << 20;
}  // namespace

void RtfFilter::spoolBody() {
  if (body_.size() < kSpoolPiece) return;
  if (!spool_) spool_.reset(std::tmpfile());
  if (!spool_ || std::fwrite(body_.data(), 1, body_.size(), spool_.get()) != body_.size()) {
    throw ExportError("Impossible d'écrire le fichier " + path() +
                      " : l'écriture du fichier temporaire a échoué (le disque est peut-être "
                      "plein)");
  }
  body_.clear();
}

void RtfFilter::writeBegin(const ReportDocumentInfo&) {
  fonts_.clear();
  colors_.clear();
  body_.clear();
  spool_.reset();
  fontIndex(ReportFont{}.family);
  colorIndex(kBlack);
}

void RtfFilter::writePage(const ReportPage& page) {
  const PageTexts texts(page);
  std::map<std::int64_t, std::vector<const PrintedItem*>> lines;
  for (const PrintedItem* item : texts.items()) lines[GridKey(item->box.top)].push_back(item);
  const double usableWidth = page.widthMm - 2 * kMarginMm;
  // Every page but the first begins with the break that ends the one before: a paragraph one
  // point high whose page break carries it over to the new page.
  double y = kMarginMm;
  if (pageCount() > 1) {
    body_ += "\\pard\\plain\\sl-" + number(kBreakLineTwips) + "\\slmult0\\fs2\\page\\par\n";
    y += kBreakLineTwips / kTwipsPerMm;
  }
  std::vector<std::int64_t> tops;
  for (const auto& [key, items] : lines) tops.push_back(key);
  for (std::size_t i = 0; i < tops.size(); ++i) {
    std::vector<const PrintedItem*>& items = lines[tops[i]];
    std::stable_sort(items.begin(), items.end(), [](const PrintedItem* a, const PrintedItem* b) {
      return a->box.left < b->box.left;
    });
    const double top = static_cast<double>(tops[i]) / 100.0;
    if (top - y > 0.05) {
      // The space above the line: an empty row as high as it.
      body_ += "\\trowd\\trgaph0\\trleft0\\trrh-" + number(twips(top - y)) + kNoPadding +
               "\\cellx" + number(twips(usableWidth)) + "\n\\pard\\plain\\intbl\\fs2\\cell\\row\n";
      y = top;
    }
    // The row reaches down to the next line, so that each line stands at its place on the
    // page; the last line of the page is as high as its tallest box.
    double height = 0;
    for (const PrintedItem* item : items) height = std::max(height, item->box.height);
    if (i + 1 < tops.size()) height = static_cast<double>(tops[i + 1]) / 100.0 - top;
    height = std::max(height, 0.1);
    // One cell per text at its box, cells between them empty; a box never reaches into the
    // next one, and a text that does not fit its box was cut to it when its band printed.
    std::string cells;
    std::string contents;
    double x = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const PrintedItem& item = *items[k];
      double left = std::clamp(item.box.left - kMarginMm, x, usableWidth);
      double right = std::clamp(item.box.right() - kMarginMm, left, usableWidth);
      if (k + 1 < items.size())
        right = std::min(right, std::max(left, items[k + 1]->box.left - kMarginMm));
      if (right - left < 0.05) continue;
      if (left - x >= 0.05) {
        // An empty cell needs no paragraph of its own once the row has one: the row's height
        // is fixed, whatever its empty line would take.
        cells += "\\cellx" + number(twips(left));
        contents += contents.empty() ? "\\pard\\plain\\intbl\\fs2\\cell\n" : "\\cell\n";
      }
      cells += "\\cellx" + number(twips(right));
      const ReportFont& f = item.font;
      contents += std::string("\\pard\\plain\\intbl") +
                  (item.align == TextAlign::taRightJustify ? "\\qr"
                   : item.align == TextAlign::taCenter     ? "\\qc"
                                                           : "\\ql") +
                  "{\\f" + number(fontIndex(f.family)) + "\\fs" +
                  number(std::lround(f.sizePt * 2)) + "\\cf" + number(colorIndex(f.color));
      if (f.bold) contents += "\\b";
      if (f.italic) contents += "\\i";
      if (f.underline) contents += "\\ul";
      contents += ' ';
      contents += RtfEscape(item.shownText());
      contents += "}\\cell\n";
      x = right;
    }
    body_ += "\\trowd\\trgaph0\\trleft0\\trrh-" + number(twips(height)) + kNoPadding + cells +
             "\n" + contents + "\\row\n";
    y = top + height;
  }
  spoolBody();
}

void RtfFilter::writeEnd() {
  std::string head = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    head += "{\\f" + std::to_string(i) + "\\fswiss\\fcharset0 " + RtfEscape(fonts_[i]) + ";}";
  }
  head += "}\n{\\colortbl;";
  for (Rgb c : colors_) {
    head += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" +
            std::to_string((c >> 8) & 0xFF) + "\\blue" + std::to_string(c & 0xFF) + ";";
  }
  head += "}\n{\\info{\\title " + RtfEscape(info().title) + "}{\\author " +
          RtfEscape(info().creator) + "}}\n";
  head += "\\paperw" + number(twips(info().pageWidthMm)) + "\\paperh" +
          number(twips(info().pageHeightMm)) + "\\margl" + number(twips(kMarginMm)) + "\\margr" +
          number(twips(kMarginMm)) + "\\margt" + number(twips(kMarginMm)) + "\\margb" +
          number(twips(kMarginMm)) + (info().portrait ? "" : "\\landscape") + "\n";
  write(head);
  if (spool_) {
    std::string piece(kSpoolPiece, '\0');
    std::rewind(spool_.get());
    std::size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), spool_.get())) > 0)
      write(std::string_view(piece.data(), n));
    if (std::ferror(spool_.get())) {
      throw ExportError("Impossible d'écrire le fichier " + path() +
                        " : la lecture du fichier temporaire a échoué");
    }
    spool_.reset();
  }
  write(body_);
  // A document cannot end in a table: a paragraph one point high follows the last page's.
  write("\\pard\\plain\\sl-" + number(kBreakLineTwips) + "\\slmult0\\fs2\\par\n");
  write("}\n");
  body_.clear();
}

}  // namespace brelvane
