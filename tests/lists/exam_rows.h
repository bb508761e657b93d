// Exams written straight into a test's exam table, and a count of the rows a reader of the
// table reads from its file (a row read is a read of whole records of the .DBF).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "dbf/dataset/dbf_dataset.h"
#include "platform/os/failing_file.h"

namespace brelvane::testing {

struct Exam {
  std::string nom;
  std::string prenom = "Jean";
  std::string examen = "15/10/2013";
  int frequence = 60;
  int maximal = 400;
  std::string sexe = "Masculin";
  std::string naissance = "12/03/1960";
};

inline void AppendExam(DbfDataset& dbf, const Exam& exam) {
  dbf.append();
  dbf.fieldByName("NOM").setAsString(exam.nom);
  dbf.fieldByName("PRENOM").setAsString(exam.prenom);
  dbf.fieldByName("NAISSANCE").setAsString(exam.naissance);
  dbf.fieldByName("EXAMEN").setAsString(exam.examen);
  if (exam.frequence > 0) dbf.fieldByName("FREQUENCE").setAsInteger(exam.frequence);
  if (exam.maximal > 0) dbf.fieldByName("MAXIMAL").setAsInteger(exam.maximal);
  dbf.fieldByName("SEXE").setAsString(exam.sexe);
  dbf.post();
}

// Counts the records read from every .DBF file opened through it.
class RowCounter {
 public:
  static constexpr int kExamRecordSize = 570;

  std::shared_ptr<Env> env() {
    return EnvWithOpener([this](const std::string& path, FileOpenMode mode, bool create) {
      std::unique_ptr<File> file = Env::System()->openFile(path, mode, create);
      const bool table = path.size() > 4 && (path.compare(path.size() - 4, 4, ".DBF") == 0 ||
                                             path.compare(path.size() - 4, 4, ".dbf") == 0);
      if (!table) return file;
      return std::unique_ptr<File>(std::make_unique<Counting>(std::move(file), rows_));
    });
  }
  int rows() const { return rows_.load(); }
  void reset() { rows_ = 0; }

 private:
  class Counting : public ForwardingFile {
   public:
    Counting(std::unique_ptr<File> inner, std::atomic<int>& rows)
        : ForwardingFile(std::move(inner)), rows_(rows) {}
    std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) override {
      note(size);
      return ForwardingFile::readAt(buffer, size, offset);
    }
    std::int64_t readAtShared(void* buffer, std::int64_t size, std::int64_t offset) override {
      note(size);
      return ForwardingFile::readAtShared(buffer, size, offset);
    }

   private:
    void note(std::int64_t size) {
      if (size > 0 && size % kExamRecordSize == 0)
        rows_ += static_cast<int>(size / kExamRecordSize);
    }
    std::atomic<int>& rows_;
  };
  std::atomic<int> rows_{0};
};

}  // namespace brelvane::testing
