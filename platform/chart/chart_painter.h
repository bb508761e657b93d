// Draws a Chart (chart_model.h) into any QPainter: a widget, an image, a printer or a PDF page.
//
// The chart is laid out in the rectangle given, in the painter's coordinates. Sizes that the
// settings give in pixels (fonts, arrow length, frame widths) are multiplied by `pixelScale`:
// 1 on a screen or an image, ChartPixelScale(device) for a printer or a PDF writer, whose
// units are much smaller than a screen pixel. The chart then stretches to the box it is given
// (not proportional printing).
#pragma once

#include <QRectF>

class QPaintDevice;
class QPainter;

namespace brelvane {

class Chart;

// Device units per screen pixel (96 per inch) of `device`.
double ChartPixelScale(const QPaintDevice& device);

void PaintChart(QPainter& painter, const QRectF& rect, const Chart& chart, double pixelScale = 1.0);

}  // namespace brelvane
