/*
 * Writes a report as one XML document that carries its own document type: a header, then a Page
 * element per page whose items keep their positions and sizes in mm. Unlike the filters built on
 * TextGrid, it arranges nothing in rows and columns and takes only the UTF-8 conversions from
 * text_grid.h. writeBegin opens the root element, each writePage adds a complete Page, and
 * writeEnd closes the root, so the calls must come in that order. Each of them builds its markup
 * in a local string and hands it to write; text from the report goes through XmlEscape first.
 */
#include "platform/report/core/xml_filter.h"

#include <cstdio>

#include "platform/report/core/text_grid.h"

namespace brelvane {

namespace {

// Must change together with the methods below: the commas in Header fix the order in which
// writeBegin writes its children, and an item's type and align may take only the values listed
// here.
const char kDocumentType[] =
    "<!DOCTYPE ReportDocument [\n"
    "<!ELEMENT ReportDocument (Header, Page*)>\n"
    "<!ELEMENT Header (Title, Creator, Date, Orientation, PageWidth, PageHeight)>\n"
    "<!ELEMENT Title (#PCDATA)>\n"
    "<!ELEMENT Creator (#PCDATA)>\n"
    "<!ELEMENT Date (#PCDATA)>\n"
    "<!ELEMENT Orientation (#PCDATA)>\n"
    "<!ELEMENT PageWidth (#PCDATA)>\n"
    "<!ELEMENT PageHeight (#PCDATA)>\n"
    "<!ELEMENT Page (Item*)>\n"
    "<!ATTLIST Page\n"
    "  number CDATA #REQUIRED\n"
    "  width CDATA #REQUIRED\n"
    "  height CDATA #REQUIRED>\n"
    "<!ELEMENT Item (#PCDATA)>\n"
    "<!ATTLIST Item\n"
    "  type (text|picture|chart) #REQUIRED\n"
    "  name CDATA #IMPLIED\n"
    "  left CDATA #REQUIRED\n"
    "  top CDATA #REQUIRED\n"
    "  width CDATA #REQUIRED\n"
    "  height CDATA #REQUIRED\n"
    "  font CDATA #IMPLIED\n"
    "  size CDATA #IMPLIED\n"
    "  bold (yes|no) \"no\"\n"
    "  italic (yes|no) \"no\"\n"
    "  underline (yes|no) \"no\"\n"
    "  color CDATA #IMPLIED\n"
    "  align (left|right|center) \"left\">\n"
    "]>\n";

// One decimal, so 209.96 becomes "210.0". Font sizes in points go through here too.
std::string mm(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

const char* yesNo(bool value) {
  return value ? "yes" : "no";
}

}  // namespace

// Works in two passes: characters that XML 1.0 forbids are dropped as code points, then markup
// characters are replaced byte by byte. A malformed byte arrives as U+FFFD, which is allowed and
// stays visible.
std::string XmlEscape(std::string_view utf8) {
  std::u32string chars = DecodeUtf8(utf8);
  std::u32string kept;
  kept.reserve(chars.size());
  for (char32_t c : chars) {
    bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                   (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (allowed) kept.push_back(c);
  }
  std::string text = EncodeUtf8(kept);
  std::string out;
  out.reserve(text.size());
  // Going by bytes cannot split a character, since every byte of a multi-byte UTF-8 sequence is
  // 0x80 or above and matches no case.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Written raw, a carriage return would be read back as a line feed, and in an attribute line
      // breaks and tabs would become blanks. As references they survive: a tab between A and B
      // gives "A&#9;B".
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

XmlFilter::XmlFilter(std::string path, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)) {}

void XmlFilter::writeBegin(const ReportDocumentInfo& info) {
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  head += kDocumentType;
  head += "<ReportDocument>\n<Header>\n";
  head += "  <Title>" + XmlEscape(info.title) + "</Title>\n";
  head += "  <Creator>" + XmlEscape(info.creator) + "</Creator>\n";
  head += "  <Date>" + XmlEscape(info.date) + "</Date>\n";
  head += std::string("  <Orientation>") + (info.portrait ? "portrait" : "landscape") +
          "</Orientation>\n";
  head += "  <PageWidth>" + mm(info.pageWidthMm) + "</PageWidth>\n";
  head += "  <PageHeight>" + mm(info.pageHeightMm) + "</PageHeight>\n";
  head += "</Header>\n";
  write(head);
}

void XmlFilter::writePage(const ReportPage& page) {
  std::string out = "<Page number=\"" + std::to_string(pageCount()) + "\" width=\"" +
                    mm(page.widthMm) + "\" height=\"" + mm(page.heightMm) + "\">\n";
  for (const PrintedItem& item : page.items) {
    const char* type = item.kind == PrintedItemKind::pkText      ? "text"
                       : item.kind == PrintedItemKind::pkPicture ? "picture"
                                                                 : "chart";
    out += std::string("  <Item type=\"") + type + "\"";
    if (!item.name.empty()) out += " name=\"" + XmlEscape(item.name) + "\"";
    out += " left=\"" + mm(item.box.left) + "\" top=\"" + mm(item.box.top) + "\" width=\"" +
           mm(item.box.width) + "\" height=\"" + mm(item.box.height) + "\"";
    if (item.kind == PrintedItemKind::pkText) {
      const ReportFont& f = item.font;
      // Exactly "#", six digits and the final zero; the mask below keeps the number to six digits,
      // so 0xFF00 gives "#00FF00".
      char color[8];
      std::snprintf(color, sizeof color, "#%06X", static_cast<unsigned>(f.color & 0xFFFFFF));
      // Any other alignment is written as left.
      const char* align = item.align == TextAlign::taRightJustify ? "right"
                          : item.align == TextAlign::taCenter     ? "center"
                                                                  : "left";
      out += " font=\"" + XmlEscape(f.family) + "\" size=\"" + mm(f.sizePt) + "\" bold=\"" +
             yesNo(f.bold) + "\" italic=\"" + yesNo(f.italic) + "\" underline=\"" +
             yesNo(f.underline) + "\" color=\"" + color + "\" align=\"" + align + "\">" +
             XmlEscape(item.text) + "</Item>\n";
    } else if (!item.altText.empty()) {
      // What the picture says (the banner's name, the chart's class): the file keeps it.
      out += '>';
      out += XmlEscape(item.altText);
      out += "</Item>\n";
    } else {
      // Without font attributes, a reader that applies the document type still sees its defaults,
      // such as bold "no".
      out += "/>\n";
    }
  }
  out += "</Page>\n";
  write(out);
}

// A report without pages still ends as a valid document, since the document type allows zero Page
// elements.
void XmlFilter::writeEnd() {
  write("</ReportDocument>\n");
}

}  // namespace brelvane
