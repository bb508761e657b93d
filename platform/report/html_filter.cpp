#include "platform/report/html_filter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QUrl>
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

std::string cssColor(Rgb color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(color & 0xFFFFFF));
  return text;
}

std::string boxStyle(const RectMm& box) {
  return "left:" + mm(box.left) + ";top:" + mm(box.top) + ";width:" + mm(box.width) +
         ";height:" + mm(box.height);
}

std::string folderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string stemOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::string HtmlEscape(std::string_view utf8) {
  // XML's rules serve HTML too: entities for the markup characters, control characters out.
  return XmlEscape(utf8);
}

HtmlFilter::HtmlFilter(std::string path, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)) {}

HtmlFilter::~HtmlFilter() = default;

std::vector<std::string> HtmlFilter::picturePaths() const {
  std::vector<std::string> paths;
  for (const auto& p : pictures_) paths.push_back(p->path());
  return paths;
}

void HtmlFilter::writeBegin(const ReportDocumentInfo& info) {
  written_.clear();
  pictures_.clear();
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"generator\" content=\"" +
      HtmlEscape(info.creator) + "\">\n<title>" + HtmlEscape(info.title) +
      "</title>\n<style>\n"
      "body { margin: 0; padding: 4mm 0; background: #9A9A9A; }\n"
      ".page { position: relative; margin: 0 auto 4mm auto; background: #FFFFFF; "
      "overflow: hidden; }\n"
      ".page > div { position: absolute; margin: 0; padding: 0; overflow: hidden; "
      "white-space: pre-wrap; line-height: 1.15; }\n"
      ".page > img { position: absolute; }\n"
      "</style>\n</head>\n<body>\n";
  write(head);
}

std::string HtmlFilter::pictureFor(const PrintedItem& item) {
  const QtGraphic* graphic = ItemGraphic(item);
  if (!graphic) return {};
  auto known = written_.find(graphic);
  if (known != written_.end()) return known->second;

  QImage image;
  if (auto* picture = dynamic_cast<const PictureGraphic*>(graphic)) {
    image = picture->toImage(picture->image().size());
  } else {
    QSize size(std::max(1, static_cast<int>(std::lround(item.box.width / 25.4 * kPictureDpi))),
               std::max(1, static_cast<int>(std::lround(item.box.height / 25.4 * kPictureDpi))));
    image = graphic->toImage(size);
  }
  if (image.isNull()) return {};
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPG", kJpegQuality)) {
    throw ExportError("Impossible d'écrire le fichier " + path() +
                      " : une image n'a pas pu être convertie en JPEG");
  }
  std::string name = stemOf(path()) + "_" + std::to_string(pictures_.size() + 1) + ".jpg";
  auto file = std::make_unique<ReplacingFile>(folderOf(path()) + name, env());
  file->write(std::string_view(jpeg.constData(), static_cast<std::size_t>(jpeg.size())));
  pictures_.push_back(std::move(file));
  written_.emplace(graphic, name);
  return name;
}

void HtmlFilter::writePage(const ReportPage& page) {
  std::string out = "<div class=\"page\" id=\"page" + std::to_string(pageCount()) +
                    "\" style=\"width:" + mm(page.widthMm) + ";height:" + mm(page.heightMm) +
                    "\">\n";
  for (const PrintedItem& item : page.items) {
    if (item.kind != PrintedItemKind::pkText) {
      std::string name = pictureFor(item);
      if (name.empty()) continue;
      QByteArray src = QUrl::toPercentEncoding(QString::fromStdString(name));
      out += "<img src=\"" + src.toStdString() + "\" alt=\"" + HtmlEscape(item.name) +
             "\" style=\"" + boxStyle(item.box) + "\">\n";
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
    if (!item.transparent) style += ";background:" + cssColor(item.background);
    out += "<div style=\"" + style + "\">" + HtmlEscape(item.text) + "</div>\n";
  }
  out += "</div>\n";
  write(out);
}

void HtmlFilter::writeEnd() {
  write("</body>\n</html>\n");
}

void HtmlFilter::commitCompanions() {
  for (auto& picture : pictures_) picture->commit();
}

}  // namespace brelvane
