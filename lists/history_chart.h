// The chart of a patient's history: the Fridericia value of every dated exam by exam date,
// Bazett as a second, lighter line, the normal band shaded between 350 ms and the sex's
// upper limit (440 or 460 ms) with lines at 350, at that limit and at 500 ms, and a red mark
// on every exam with an alert (Fridericia above 500 ms, ΔQTc above 60 ms). A patient with one
// plotted exam shows a single point and "Un seul examen pour ce patient".
//
// One routine paints it into any painter (the window, the printed page, a PDF, an image).
#pragma once

#include <QWidget>

#include "lists/history_data.h"

class QPainter;

namespace brelvane {

// `scale` multiplies the sizes of texts, lines and marks (1 on the screen).
void PaintHistoryChart(QPainter& painter, const QRectF& target, const PatientHistory& history,
                       double scale = 1.0);

inline constexpr const char* kSingleExamText = "Un seul examen pour ce patient";
inline constexpr const char* kNoExamText = "Aucun examen pour ce patient";
inline constexpr const char* kNothingToPlotText = "Aucun examen daté avec une valeur";

class HistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryChart(QWidget* parent = nullptr);
  void setHistory(const PatientHistory* history);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const PatientHistory* history_ = nullptr;
};

}  // namespace brelvane
