#include "platform/report/core/rtf_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/report/core/text_grid.h"

namespace brelvane {

namespace {

constexpr double kTwipsPerMm = 1440.0 / 25.4;
constexpr double kMmPerPoint = 25.4 / 72.0;
constexpr double kMarginMm = 10.0;
// A line of text takes about this much of its font size in height.
constexpr double kLineHeightEm = 1.15;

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

void RtfFilter::writeBegin(const ReportDocumentInfo&) {
  fonts_.clear();
  colors_.clear();
  body_.clear();
  fontIndex(ReportFont{}.family);
  colorIndex(kBlack);
}

void RtfFilter::writePage(const ReportPage& page) {
  std::map<std::int64_t, std::vector<const PrintedItem*>> lines;
  for (const PrintedItem& item : page.items) {
    if (item.kind == PrintedItemKind::pkText) lines[GridKey(item.box.top)].push_back(&item);
  }
  if (pageCount() > 1) body_ += "\\page\n";
  double previousBottom = kMarginMm;
  for (auto& [key, items] : lines) {
    std::stable_sort(items.begin(), items.end(), [](const PrintedItem* a, const PrintedItem* b) {
      return a->box.left < b->box.left;
    });
    double top = static_cast<double>(key) / 100.0;
    double tallestPt = 0;
    std::vector<std::pair<long, std::string>> stops;
    for (const PrintedItem* item : items) {
      tallestPt = std::max(tallestPt, item->font.sizePt);
      double at = item->box.left;
      std::string kind;
      if (item->align == TextAlign::taRightJustify) {
        at = item->box.right(), kind = "\\tqr";
      } else if (item->align == TextAlign::taCenter) {
        at = item->box.left + item->box.width / 2, kind = "\\tqc";
      }
      stops.emplace_back(std::max(1L, twips(at - kMarginMm)), kind);
    }
    std::vector<std::pair<long, std::string>> sorted = stops;
    std::sort(sorted.begin(), sorted.end());
    body_ += "\\pard\\plain\\sb" + number(std::max(0L, twips(top - previousBottom))) + "\\sa0";
    for (const auto& [at, kind] : sorted) body_ += kind + "\\tx" + number(at);
    body_ += '\n';
    for (const PrintedItem* item : items) {
      const ReportFont& f = item->font;
      body_ += "\\tab{\\f" + number(fontIndex(f.family)) + "\\fs" +
               number(std::lround(f.sizePt * 2)) + "\\cf" + number(colorIndex(f.color));
      if (f.bold) body_ += "\\b";
      if (f.italic) body_ += "\\i";
      if (f.underline) body_ += "\\ul";
      body_ += ' ';
      body_ += RtfEscape(item->text);
      body_ += "}";
    }
    body_ += "\\par\n";
    previousBottom = top + tallestPt * kMmPerPoint * kLineHeightEm;
  }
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
  write(body_);
  write("}\n");
  body_.clear();
}

}  // namespace brelvane
