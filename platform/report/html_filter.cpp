/*
 * Builds the HTML text piece by piece and hands it to the base class's write: head and style rules
 * first, then a block per page, then the closing tags. Texts become styled blocks straight from
 * their item, while pictures and charts go through a cache of encoded images shared by the pages,
 * so a graphic that recurs is encoded once. writeBegin has to run first, since it empties that
 * cache and writes the rules that position the later blocks.
 */
#include "platform/report/html_filter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cmath>
#include <cstdio>

#include "platform/report/core/text_grid.h"
#include "platform/report/core/xml_filter.h"
#include "platform/report/qt_graphic.h"

namespace brelvane {

namespace {

// Pictures drawn at run time (the chart) are rendered at this resolution.
constexpr double kPictureDpi = 150.0;
constexpr int kJpegQuality = 90;

std::string mm(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fmm", value);
  return text;
}

std::string points(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The mask drops the bits above the 24 of the colour, so the result is # and six digits, which
// with the final null fill the eight bytes: 0xFF gives #0000FF.
std::string cssColor(Rgb color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(color & 0xFFFFFF));
  return text;
}

std::string boxStyle(const RectMm& box) {
  return "left:" + mm(box.left) + ";top:" + mm(box.top) + ";width:" + mm(box.width) +
         ";height:" + mm(box.height);
}

}  // namespace

std::string HtmlEscape(std::string_view utf8) {
  // XML's rules serve HTML too: entities for the markup characters, control characters out.
  return XmlEscape(utf8);
}

HtmlFilter::HtmlFilter(std::string path, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)) {}

HtmlFilter::~HtmlFilter() = default;

void HtmlFilter::writeBegin(const ReportDocumentInfo& info) {
  // The keys are addresses, and a graphic of a new run may stand where one of an earlier run
  // stood; a kept entry would then show the wrong picture.
  written_.clear();
  const std::string pageSize = mm(info.pageWidthMm) + " " + mm(info.pageHeightMm);
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"generator\" content=\"" +
      HtmlEscape(info.creator) + "\">\n<title>" + HtmlEscape(info.title) +
      "</title>\n<style>\n"
      "body { margin: 0; padding: 4mm 0; background: #9A9A9A; }\n"
      ".page { position: relative; margin: 0 auto 4mm auto; background: #FFFFFF; "
      "overflow: hidden; }\n"
      ".page > div { position: absolute; margin: 0; padding: 0; overflow: hidden; "
      "white-space: pre; line-height: 1.15; }\n"
      ".page > img { position: absolute; }\n"
      // Printed, each report page is one sheet of its paper, with nothing around it.
      "@page { size: " +
      pageSize +
      "; margin: 0; }\n"
      "@media print {\n"
      "  body { padding: 0; background: none; }\n"
      "  .page { margin: 0; break-after: page; page-break-after: always; }\n"
      "  .page:last-child { break-after: auto; page-break-after: auto; }\n"
      "}\n"
      "</style>\n</head>\n<body>\n";
  write(head);
}

// The reference returned points into the map, whose entries stay in place when others are added,
// so it holds until writeBegin clears them. An empty result is not cached and is worked out again
// at the next use.
const std::string& HtmlFilter::pictureFor(const PrintedItem& item) {
  static const std::string kNone;
  const QtGraphic* graphic = ItemGraphic(item);
  if (!graphic) return kNone;
  auto known = written_.find(graphic);
  if (known != written_.end()) return known->second;

  QImage image;
  // A picture keeps its own pixels, and the browser scales it to its box. Another graphic is drawn
  // for its box: 100 mm of width give 100 / 25.4 * 150 = 590.55, so 591 pixels. The minimum of 1
  // keeps a very thin box from yielding a null image.
  if (auto* picture = dynamic_cast<const PictureGraphic*>(graphic)) {
    image = picture->toImage(picture->image().size());
  } else {
    QSize size(std::max(1, static_cast<int>(std::lround(item.box.width / 25.4 * kPictureDpi))),
               std::max(1, static_cast<int>(std::lround(item.box.height / 25.4 * kPictureDpi))));
    image = graphic->toImage(size);
  }
  if (image.isNull()) return kNone;
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPG", kJpegQuality)) {
    throw ExportError("Impossible d'écrire le fichier " + path() +
                      " : une image n'a pas pu être convertie en JPEG");
  }
  // Inside the document: a copied, mailed or replaced document carries its pictures, and no
  // file beside it can be left behind by a failed export or belong to another one.
  std::string uri = "data:image/jpeg;base64," + jpeg.toBase64().toStdString();
  return written_.emplace(graphic, std::move(uri)).first->second;
}

void HtmlFilter::writePage(const ReportPage& page) {
  std::string out = "<div class=\"page\" id=\"page" + std::to_string(pageCount()) +
                    "\" style=\"width:" + mm(page.widthMm) + ";height:" + mm(page.heightMm) +
                    "\">\n";
  // Blocks are written in item order, and a browser paints these positioned blocks in that order,
  // so a later item covers an earlier one.
  for (const PrintedItem& item : page.items) {
    if (item.kind != PrintedItemKind::pkText) {
      const std::string& uri = pictureFor(item);
      if (uri.empty()) continue;
      out += "<img src=\"" + uri + "\" alt=\"" + HtmlEscape(item.altText) + "\" style=\"" +
             boxStyle(item.box) + "\">\n";
      continue;
    }
    const ReportFont& f = item.font;
    std::string style = boxStyle(item.box) + ";font-family:'" + HtmlEscape(f.family) +
                        "',Arial,sans-serif;font-size:" + points(f.sizePt) +
                        "pt;color:" + cssColor(f.color);
    if (f.bold) style += ";font-weight:bold";
    if (f.italic) style += ";font-style:italic";
    if (f.underline) style += ";text-decoration:underline";
    if (item.align == TextAlign::taRightJustify) style += ";text-align:right";
    if (item.align == TextAlign::taCenter) style += ";text-align:center";
    // Set even when white, as the block may have to hide what an earlier item drew there.
    if (!item.transparent) style += ";background:" + cssColor(item.background);
    out += "<div style=\"" + style + "\">" + HtmlEscape(item.shownText()) + "</div>\n";
  }
  out += "</div>\n";
  write(out);
}

void HtmlFilter::writeEnd() {
  write("</body>\n</html>\n");
}

}  // namespace brelvane
