// An exam table in memory, declared as the main window declares its own: stored fields bound
// by name, calculated RR and BAZETT filled by a calculation callback, and a recorder of every
// data event a data source hears.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/memory_dataset.h"

namespace brelvane::testing {

// The callbacks set in the constructor capture this, so an instance must stay where it was built:
// in a copy they would still write to the logs of the original.
class ExamTable {
 public:
  ExamTable() : dbf("Dbf1"), source(&dbf) {
    auto& defs = dbf.fieldDefs();
    defs.add("NOM", ftString, 100);
    defs.add("PRENOM", ftString, 150);
    defs.add("NAISSANCE", ftDate);
    defs.add("EXAMEN", ftDate);
    defs.add("FREQUENCE", ftSmallint);
    defs.add("MAXIMAL", ftSmallint);
    defs.add("REMARQUE", ftString, 245);
    defs.add("SEXE", ftString, 50);
    // Binding goes by name, so RR and BAZETT can stand between stored fields without shifting the
    // values given by row().
    dbf.addField<StringField>("NOM", 100);
    dbf.addField<StringField>("PRENOM", 150);
    dbf.addField<DateField>("NAISSANCE");
    dbf.addField<DateField>("EXAMEN");
    dbf.addField<SmallintField>("FREQUENCE");
    dbf.addField<SmallintField>("RR", fkCalculated);
    dbf.addField<SmallintField>("MAXIMAL");
    dbf.addField<FloatField>("BAZETT", fkCalculated);
    dbf.addField<StringField>("REMARQUE", 245);
    dbf.addField<StringField>("SEXE", 50);
    dbf.onCalcFields = [this](DataSet& set) {
      ++calcCalls;
      calcRows.push_back(set.fieldByName("NOM").asString());
      const int f = set.fieldByName("FREQUENCE").asInteger();
      // A null heart rate reads as 0. Returning here avoids a division by zero and leaves both
      // calculated fields empty.
      if (f == 0) return;
      set.fieldByName("RR").setAsString(std::to_string(60000 / f));
      const int m = set.fieldByName("MAXIMAL").asInteger();
      const int r = set.fieldByName("RR").asInteger();
      if (m == 0 || r == 0) return;
      const double bazett = std::trunc(m / std::sqrt(r / 1000.0));
      // The cast to an integer type keeps the text free of decimals: std::to_string on the double
      // would give "508.000000", and the field expects a comma as its decimal sign.
      set.fieldByName("BAZETT").setAsString(std::to_string(static_cast<long long>(bazett)));
    };
    source.onDataChange = [this](DataSource&, Field* field) {
      // A null field means that the whole row changed, not one field.
      events.push_back(field ? "data:" + field->fieldName() : std::string("data"));
    };
    source.onStateChange = [this](DataSource& s) {
      events.push_back("state:" + std::to_string(static_cast<int>(s.state())));
    };
  }

  // Values must keep the order of the definitions in the constructor; the empty ones are
  // NAISSANCE, EXAMEN and REMARQUE.
  static std::vector<FieldValue> row(const std::string& nom, int frequence, int maximal) {
    return {FieldValue{nom},
            FieldValue{std::string("Jean")},
            {},
            {},
            FieldValue{std::int64_t{frequence}},
            FieldValue{std::int64_t{maximal}},
            {},
            FieldValue{std::string("Masculin")}};
  }

  Field& f(const char* name) { return dbf.fieldByName(name); }

  MemoryDataset dbf;
  DataSource source;
  int calcCalls = 0;
  std::vector<std::string> calcRows;
  std::vector<std::string> events;
};

// Must build the same text as the onStateChange recorder above, or expected and recorded events no
// longer match.
inline std::string StateEvent(DataSetState state) {
  return "state:" + std::to_string(static_cast<int>(state));
}

}  // namespace brelvane::testing
