// The history chart drawn into an image: the alert marks, the normal band of the sex, and the
// exams that are listed but not plotted.
#include "lists/history_chart.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

namespace brelvane {
namespace {

HistoryExam ExamOn(std::optional<QDate> date, std::optional<int> fridericia) {
  HistoryExam e;
  e.examDate = date;
  e.fridericia = fridericia;
  e.bazett = fridericia ? std::optional<int>(*fridericia + 12) : std::nullopt;
  e.sex = QStringLiteral("Masculin");
  return e;
}

PatientHistory ThreeExams() {
  PatientHistory h;
  h.exams = {ExamOn(QDate(2014, 1, 15), 400), ExamOn(QDate(2014, 6, 15), 430),
             ExamOn(QDate(2015, 1, 15), 525)};
  CompleteHistory(h);
  return h;
}

QImage Draw(const PatientHistory& history) {
  QImage image(600, 300, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  PaintHistoryChart(painter, QRectF(0, 0, 600, 300), history);
  return image;
}

int Count(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
  return n;
}

const QRgb kAlertRed = qRgb(0xE0, 0x00, 0x00);
const QRgb kBand = qRgb(0xE3, 0xF2, 0xDC);

TEST(HistoryChart, AlertsAreMarkedOnTheChart) {
  PatientHistory alerts = ThreeExams();
  ASSERT_TRUE(alerts.exams[2].qtcAlert);
  ASSERT_TRUE(alerts.exams[2].deltaAlert);
  PatientHistory quiet = alerts;
  quiet.exams[2].qtcAlert = quiet.exams[2].deltaAlert = false;
  // The same chart but for the ring round the exam of 525 ms.
  EXPECT_GT(Count(Draw(alerts), kAlertRed), Count(Draw(quiet), kAlertRed) + 20);
}

TEST(HistoryChart, ExamsWithoutDateOrValueAreNotPlotted) {
  const PatientHistory three = ThreeExams();
  PatientHistory more = three;
  more.exams.insert(more.exams.begin(), ExamOn(std::nullopt, 600));
  more.exams.push_back(ExamOn(QDate(2016, 1, 1), std::nullopt));
  CompleteHistory(more);
  // Listed, with an alert even, yet the chart is the one of the three dated values.
  ASSERT_TRUE(more.exams[0].qtcAlert);
  EXPECT_EQ(Draw(more), Draw(three));
  EXPECT_EQ(more.plottedCount(), 3);
}

TEST(HistoryChart, TheNormalBandBelongsToTheSex) {
  PatientHistory male = ThreeExams();
  EXPECT_GT(Count(Draw(male), kBand), 1000);
  PatientHistory unknown = male;
  unknown.sex.clear();
  EXPECT_EQ(Count(Draw(unknown), kBand), 0);
  PatientHistory female = male;
  female.sex = QStringLiteral("Féminin");
  // 460 ms instead of 440: a wider band.
  EXPECT_GT(Count(Draw(female), kBand), Count(Draw(male), kBand));
}

}  // namespace
}  // namespace brelvane
