// Draws the main window's pictures (banner, navigation arrows, list and field icons, window
// icon) into PNG files. The PNGs are kept in the repository beside this program; run it again
// after changing a drawing:
//
//   cmake --build BUILD --target brelvane_make_pictures && BUILD/app/brelvane_make_pictures
//   app/pictures
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>
#include <functional>

namespace {

// Both colours are shared by the drawings below; outlines take a darker shade through darker(150)
// or darker(180), so a change here moves fills and edges together.
const QColor kOlive(0x6C, 0x6C, 0x00);
const QColor kDarkRed(0x94, 0x27, 0x30);

// Each call has its own image and painter, so pens, brushes and scaling set by one drawing never
// reach the next. The folder must already exist, since saving creates no directories; the file
// format follows from the suffix of `name`.
bool Save(const QString& folder, const char* name, int w, int h,
          const std::function<void(QPainter&)>& draw) {
  QImage image(w, h, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so without this fill the parts no drawing touches would
  // show garbage.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  // Painting is finished before the image is read for saving.
  p.end();
  const QString path = folder + "/" + name;
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// One beat of an electrocardiogram trace from x0 over `width` pixels around baseline y.
void Beat(QPainterPath& path, double x0, double width, double y, double height) {
  // The shape is laid out on a grid of 20 units. It begins with lineTo, so the caller must have
  // placed the path's start with moveTo; it ends on the baseline, which lets beats be chained. Y
  // grows downwards: subtracting raises the trace.
  const double u = width / 20;
  path.lineTo(x0 + 3 * u, y);
  // A quadratic curve rises only half way to its control point: with height 60 this bump is 3.6
  // pixels high, not 7.2.
  path.quadTo(x0 + 4 * u, y - height * 0.12, x0 + 5 * u, y);  // P
  path.lineTo(x0 + 6.5 * u, y);
  path.lineTo(x0 + 7 * u, y + height * 0.1);   // Q
  path.lineTo(x0 + 8 * u, y - height * 0.55);  // R
  path.lineTo(x0 + 9 * u, y + height * 0.2);   // S
  path.lineTo(x0 + 10 * u, y);
  path.lineTo(x0 + 12 * u, y);
  path.quadTo(x0 + 14 * u, y - height * 0.22, x0 + 16 * u, y);  // T
  path.lineTo(x0 + width, y);
}

void Banner(QPainter& p) {
  QPainterPath trace;
  trace.moveTo(0, 62);
  // Four beats of 116 pixels cover 464 of the banner's 465. With baseline 62 and height 60 the
  // tall peak reaches y = 29, behind the title, which is drawn afterwards.
  for (int i = 0; i < 4; ++i) Beat(trace, i * 116.0, 116.0, 62, 60);
  p.setPen(QPen(QColor(kDarkRed.red(), kDarkRed.green(), kDarkRed.blue(), 150), 2));
  p.drawPath(trace);
  QFont title("Liberation Sans");
  title.setPixelSize(38);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(0x30, 0x30, 0x00));
  p.drawText(QRect(14, 4, 440, 46), Qt::AlignLeft | Qt::AlignVCenter, "BRELVANE");
  QFont sub("Liberation Sans");
  sub.setPixelSize(15);
  sub.setItalic(true);
  p.setFont(sub);
  p.setPen(kDarkRed);
  p.drawText(QRect(16, 64, 440, 22), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8("Calcul de l'intervalle QT corrigé"));
}

// A navigation arrow: `direction` -1 points left, +1 right; `bar` adds the stop bar of
// first/last.
void Arrow(QPainter& p, int direction, bool bar) {
  // Coordinates are fixed for a 24 x 24 image; the disc stops at 1 and 23 to leave room for its
  // outline.
  QRadialGradient g(12, 12, 12);
  g.setColorAt(0, QColor(0xFF, 0xFF, 0xC0));
  g.setColorAt(1, kOlive);
  p.setPen(QPen(kOlive.darker(150), 1));
  p.setBrush(g);
  p.drawEllipse(QRectF(1, 1, 22, 22));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x30, 0x30, 0x00));
  const double tip = direction > 0 ? 17 : 7;
  const double back = direction > 0 ? 9 : 15;
  p.drawPolygon(QPolygonF({QPointF(back, 6.5), QPointF(tip, 12), QPointF(back, 17.5)}));
  if (bar) {
    // The bar touches the tip on its outer side: 17 to 19 pointing right, 5 to 7 pointing left,
    // mirrored about the centre 12.
    const double x = direction > 0 ? 17 : 5;
    p.drawRect(QRectF(x, 6.5, 2, 11));
  }
}

void ListIcon(QPainter& p) {
  p.setPen(QPen(kOlive.darker(150), 1));
  p.setBrush(QColor(0xFF, 0xFF, 0xE8));
  // Edges on half pixels let the one-pixel outline fill whole pixels instead of blurring over two.
  p.drawRoundedRect(QRectF(1.5, 1.5, 16, 16), 2, 2);
  p.setPen(QPen(kDarkRed, 1.6));
  for (int i = 0; i < 4; ++i) p.drawLine(QPointF(4.5, 5 + 3.2 * i), QPointF(14.5, 5 + 3.2 * i));
}

void CalendarIcon(QPainter& p) {
  p.setPen(QPen(kOlive.darker(150), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(1.5, 3.5, 15, 13));
  p.setBrush(kDarkRed);
  p.drawRect(QRectF(1.5, 3.5, 15, 4));
  p.setPen(Qt::NoPen);
  p.setBrush(kOlive);
  // Columns start at 3.5, 6.8, 10.1 and 13.4, so the last square ends at 15.4, inside the frame's
  // right edge at 16.5.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) p.drawRect(QRectF(3.5 + 3.3 * c, 9.5 + 3.3 * r, 2, 2));
}

void PersonIcon(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kOlive);
  p.drawEllipse(QRectF(6, 1.5, 6, 6));
  QPainterPath body;
  body.moveTo(3, 17);
  body.quadTo(3, 8.5, 9, 8.5);
  body.quadTo(15, 8.5, 15, 17);
  body.closeSubpath();
  p.drawPath(body);
}

void WindowIcon(QPainter& p, int size) {
  const double s = size / 64.0;
  // Shapes and pen widths are given for a 64-pixel square and scale together; `size` should equal
  // the image's side.
  p.scale(s, s);
  QPainterPath heart;
  heart.moveTo(32, 58);
  heart.cubicTo(4, 38, 2, 18, 16, 10);
  heart.cubicTo(24, 6, 30, 12, 32, 18);
  heart.cubicTo(34, 12, 40, 6, 48, 10);
  heart.cubicTo(62, 18, 60, 38, 32, 58);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, QColor(0xFF, 0xFF, 0x80));
  g.setColorAt(1, QColor(0x91, 0x91, 0x00));
  p.setPen(QPen(kOlive.darker(180), 2));
  p.setBrush(g);
  p.drawPath(heart);
  QPainterPath trace;
  trace.moveTo(6, 34);
  Beat(trace, 8, 50, 34, 36);
  p.setPen(QPen(kDarkRed, 3));
  // Without this the heart's gradient brush would also fill the open trace.
  p.setBrush(Qt::NoBrush);
  p.drawPath(trace);
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the application object, which picks its platform plugin when constructed;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  bool ok = true;
  // `&=` does not short-circuit, so a picture that fails to save leaves the rest still written,
  // and the exit status becomes 1.
  ok &= Save(folder, "banner.png", 465, 89, Banner);
  ok &= Save(folder, "first.png", 24, 24, [](QPainter& p) { Arrow(p, -1, true); });
  ok &= Save(folder, "prior.png", 24, 24, [](QPainter& p) { Arrow(p, -1, false); });
  ok &= Save(folder, "next.png", 24, 24, [](QPainter& p) { Arrow(p, 1, false); });
  ok &= Save(folder, "last.png", 24, 24, [](QPainter& p) { Arrow(p, 1, true); });
  ok &= Save(folder, "list.png", 19, 19, ListIcon);
  ok &= Save(folder, "calendar.png", 18, 18, CalendarIcon);
  ok &= Save(folder, "person.png", 18, 18, PersonIcon);
  ok &= Save(folder, "icon.png", 64, 64, [](QPainter& p) { WindowIcon(p, 64); });
  return ok ? 0 : 1;
}
