// Data sources and data links: how windows and bound controls follow a dataset.
//
// A DataSource joins one dataset to any number of data links. Every data event of the dataset
// (dataset.h lists them) goes first to each link, then to the source's own handlers:
// onDataChange after deFieldChange (with the field), deRecordChange, deDataSetChange and
// deDataSetScroll (without a field); onStateChange after deUpdateState; onUpdateData after
// deUpdateRecord. So a window's onDataChange runs when its controls already show the row.
//
// A DataLink is a control's end of it. A control that holds a value the user changed calls
// modified(); before the row is posted or left (deUpdateRecord) the framework calls the link's
// updateData(), where the control writes its value into the field. The pending change is
// dropped whenever the row is shown again (moved, refetched, put in edit state) or its field
// changes by other means. A control that wants to change the row calls edit() first, which
// puts a browsing dataset in edit state when the source allows (autoEdit).
//
// FieldDataLink binds one field by name and reports through callbacks, for controls that do
// not want to derive from DataLink.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/dataset.h"

namespace brelvane {

class DataLink;

class DataSource {
 public:
  using DataChange = std::function<void(DataSource&, Field* field)>;
  using Notify = std::function<void(DataSource&)>;

  explicit DataSource(DataSet* dataSet = nullptr);
  ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  DataSet* dataSet() const { return dataSet_; }
  void setDataSet(DataSet* dataSet);
  // Controls may put a browsing dataset in edit state (default true).
  bool autoEdit() const { return autoEdit_; }
  void setAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }
  // A disabled source passes nothing on; enabling it again tells its links that the whole
  // row set changed.
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  DataSetState state() const { return dataSet_ ? dataSet_->state() : dsInactive; }
  // Puts a browsing dataset in edit state when autoEdit is set.
  void edit();

  DataChange onDataChange;
  Notify onStateChange;
  Notify onUpdateData;

 private:
  friend class DataSet;
  friend class DataLink;

  void dataEvent(DataEvent event, Field* field);
  void attach(DataLink* link);
  void detach(DataLink* link);

  DataSet* dataSet_ = nullptr;
  bool autoEdit_ = true;
  bool enabled_ = true;
  std::vector<DataLink*> links_;
};

class DataLink {
 public:
  DataLink() = default;
  virtual ~DataLink();
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  DataSource* dataSource() const { return dataSource_; }
  void setDataSource(DataSource* source);
  DataSet* dataSet() const { return dataSource_ ? dataSource_->dataSet() : nullptr; }
  // The dataset is open (and the source enabled).
  bool active() const { return active_; }
  // The dataset is in edit or insert state.
  bool editing() const { return editing_; }
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // Asks for edit state (see DataSource::edit); true when the row is now being edited.
  bool edit();
  // The control holds a change: write it back at the next post or move.
  void modified() { modified_ = true; }
  bool isModified() const { return modified_; }
  // Drops the pending change and shows the row again.
  void reset();
  // Writes back a pending change now.
  void updateRecord();

 protected:
  virtual void activeChanged() {}
  virtual void editingChanged() {}
  // The rows shown changed as a whole; by default a record change without field.
  virtual void dataSetChanged() { recordChanged(nullptr); }
  virtual void dataSetScrolled() { dataSetChanged(); }
  // The current row changed: one field (field given) or all of it (null).
  virtual void recordChanged(Field* /*field*/) {}
  // Write what the control holds into its field(s).
  virtual void updateData() {}
  // Receives every event; overriders call this to keep the dispatch.
  virtual void dataEvent(DataEvent event, Field* field);

  void clearModified() { modified_ = false; }

 private:
  friend class DataSource;

  void checkStates();

  DataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool modified_ = false;
  bool updating_ = false;
};

// A link to one field of the dataset, named before or after the dataset opens.
class FieldDataLink : public DataLink {
 public:
  using Notify = std::function<void(FieldDataLink&)>;

  const std::string& fieldName() const { return fieldName_; }
  void setFieldName(std::string name);
  // The field while the dataset is open and has it; null otherwise.
  Field* field() const;
  // Not read-only, and the field may be written.
  bool canModify() const;

  // Show field() (null when there is none): the row moved, changed, or the field changed.
  Notify onDataChange;
  // Write the control's value into field().
  Notify onUpdateData;
  Notify onEditingChange;
  Notify onActiveChange;

 protected:
  void activeChanged() override;
  void editingChanged() override;
  void recordChanged(Field* field) override;
  void updateData() override;

 private:
  std::string fieldName_;
};

}  // namespace brelvane
