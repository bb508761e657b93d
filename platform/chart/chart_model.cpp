/*
 * Turns the current row of a data set into bars and numbers into chart text. Chart::refreshData
 * asks each series to refresh, and the series copies names and values into its own bars, so later
 * changes in the data set show only after another refresh. The data source is borrowed: a series
 * and its clones point to the same one, and it must outlive their refreshes.
 */
#include "platform/chart/chart_model.h"

#include <cmath>
#include <string>

#include <stdexcept>
#include "platform/data/data_source.h"

namespace brelvane {

namespace {

QFont PixelFont(const QString& family, int pixels, bool bold = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

// -1234.5 gives 1234500 thousandths, split into 1234 and 500, hence "-1 234,5". -0.0004 rounds to
// 0 and loses its sign.
QString FormatChartValue(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  // Thousandths as a whole number, so that grouping and the decimals come from exact digits.
  const double scaled = std::round(std::fabs(value) * 1000.0);
  const bool negative = value < 0 && scaled != 0;
  const double whole = std::floor(scaled / 1000.0);
  const int thousandths = static_cast<int>(scaled - whole * 1000.0);

  QString digits = QString::number(whole, 'f', 0);
  QString grouped;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // In "1234567" a separator goes in where 6 and 3 digits remain.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += QChar(0x00A0);
    grouped += digits[i];
  }
  QString text = negative ? QStringLiteral("-") + grouped : grouped;
  if (thousandths != 0) {
    // Padded to three digits so that 50 thousandths read ",05" and not ",5".
    QString decimals = QStringLiteral("%1").arg(thousandths, 3, 10, QChar('0'));
    while (decimals.endsWith('0')) decimals.chop(1);
    text += ',' + decimals;
  }
  return text;
}

ChartTitle::ChartTitle() : font(PixelFont(QStringLiteral("Arial"), 13)) {}

ChartAxis::ChartAxis() : labelFont(PixelFont(QStringLiteral("Arial"), 11)) {}

SeriesMarks::SeriesMarks() : font(PixelFont(QStringLiteral("Arial"), 11)) {}

std::unique_ptr<BarSeries> BarSeries::clone() const {
  // The copy constructor is protected, which rules out std::make_unique.
  return std::unique_ptr<BarSeries>(new BarSeries(*this));
}

void BarSeries::add(double value, const QString& label, const QColor& barColor) {
  bars_.push_back(Bar{label, value, barColor});
}

void BarSeries::refresh() {
  bars_.clear();
  DataSet* dataSet = dataSource ? dataSource->dataSet() : nullptr;
  if (!dataSet || !dataSet->active() || dataSet->isEmpty() || valueFields.isEmpty()) return;

  // A field that is missing or does not read as a number counts as empty.
  auto read = [&](const QString& name, bool& empty) -> double {
    // Stays true until asFloat() has returned, so a failed conversion counts as empty.
    empty = true;
    Field* field = dataSet->findField(name.toStdString());
    if (!field || field->isNull()) return 0;
    try {
      const double value = field->asFloat();
      empty = false;
      return value;
    } catch (const std::exception&) {
      return 0;
    }
  };

  bool firstEmpty = true;
  // Read ahead for its emptiness alone, as it settles the colour of every bar; a stored 0 is not
  // empty.
  read(valueFields.front(), firstEmpty);
  const QColor barColor = firstEmpty ? QColor() : color;
  for (const QString& name : valueFields) {
    bool empty = true;
    const double value = read(name, empty);
    add(value, name, barColor);
  }
}

QString Chart::titleLine(int index) const {
  const QStringList& text = settings_.title.text;
  return index >= 0 && index < text.size() ? text[index] : QString();
}

void Chart::setTitleLine(int index, const QString& text) {
  if (index < 0) return;
  QStringList& lines = settings_.title.text;
  while (lines.size() <= index) lines.append(QString());
  lines[index] = text;
}

// The series must not be null. The reference stays valid as more are added, until removeAllSeries.
BarSeries& Chart::addSeries(std::unique_ptr<BarSeries> series) {
  series_.push_back(std::move(series));
  return *series_.back();
}

void Chart::refreshData() {
  for (auto& series : series_) series->refresh();
}

}  // namespace brelvane
