/*
 * Fills a report template band by band and looks its parts up again by type or name. Each add
 * function appends a default-made entry, fills it in place and returns a reference, through which
 * the caller sets the rest. Nothing is checked or drawn here.
 */
#include "platform/report/report_template.h"

#include <utility>

namespace brelvane {

ReportElement& ReportBand::addText(std::string name, ElementKind kind, RectMm box, std::string text,
                                   ReportFont font, TextAlign align) {
  ReportElement& e = elements.emplace_back();
  e.name = std::move(name);
  e.kind = kind;
  e.box = box;
  // The same argument lands in one of two members: "NOM" becomes the field name for ekDBText, but
  // literal text for any other kind.
  if (kind == ElementKind::ekDBText) {
    e.fieldName = std::move(text);
  } else {
    e.caption = std::move(text);
  }
  e.font = std::move(font);
  e.align = align;
  return e;
}

ReportElement& ReportBand::addPicture(std::string name, RectMm box,
                                      std::shared_ptr<const PrintedGraphic> picture) {
  ReportElement& e = elements.emplace_back();
  e.name = std::move(name);
  e.kind = ElementKind::ekPicture;
  e.box = box;
  e.picture = std::move(picture);
  return e;
}

// The function is stored, not called, so whatever it captures must still exist when the band
// prints.
ReportElement& ReportBand::addChart(std::string name, RectMm box,
                                    std::function<std::shared_ptr<const PrintedGraphic>()> chart) {
  ReportElement& e = elements.emplace_back();
  e.name = std::move(name);
  e.kind = ElementKind::ekChart;
  e.box = box;
  e.chart = std::move(chart);
  return e;
}

ReportElement* ReportBand::findElement(const std::string& name) {
  for (ReportElement& e : elements) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Bands sit in a deque too, so earlier band references survive further calls.
ReportBand& ReportTemplate::addBand(std::string name, BandType type, double heightMm,
                                    double widthMm) {
  ReportBand& band = bands.emplace_back();
  band.name = std::move(name);
  band.type = type;
  band.heightMm = heightMm;
  band.widthMm = widthMm;
  return band;
}

// A second band of the same type is stored but not found here.
const ReportBand* ReportTemplate::findBand(BandType type) const {
  for (const ReportBand& band : bands) {
    if (band.type == type) return &band;
  }
  return nullptr;
}

// Bands are searched in the order added, so a duplicate name yields the earliest band's element;
// page pictures are not searched.
ReportElement* ReportTemplate::findElement(const std::string& name) {
  for (ReportBand& band : bands) {
    if (ReportElement* e = band.findElement(name)) return e;
  }
  return nullptr;
}

ReportFont Arial(double sizePt, bool bold) {
  ReportFont font;
  font.family = "Liberation Sans";
  font.sizePt = sizePt;
  font.bold = bold;
  return font;
}

}  // namespace brelvane
