/*
 * Carries the events of a dataset to the links of bound controls and lets those controls write
 * back. A DataSource registers itself in the dataset's source list and keeps raw pointers to its
 * links, so both sides undo the registration when they are destroyed. A link turns events into
 * virtual calls and keeps its active, editing and modified flags current; FieldDataLink turns
 * those calls into callbacks about one named field.
 */
#include "platform/data/data_source.h"

#include <algorithm>

namespace brelvane {

// --- DataSource ---

DataSource::DataSource(DataSet* dataSet) {
  setDataSet(dataSet);
}

DataSource::~DataSource() {
  setDataSet(nullptr);
  // Copied because each link's setDataSource calls detach, which erases it from links_.
  const std::vector<DataLink*> links = links_;
  for (DataLink* link : links) link->setDataSource(nullptr);
}

void DataSource::setDataSet(DataSet* dataSet) {
  if (dataSet_ == dataSet) return;
  if (dataSet_ != nullptr) {
    auto& sources = dataSet_->sources_;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
  }
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->sources_.push_back(this);
  const std::vector<DataLink*> links = links_;
  for (DataLink* link : links) {
    link->checkStates();
    link->dataSetChanged();
  }
}

void DataSource::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  const std::vector<DataLink*> links = links_;
  for (DataLink* link : links) {
    link->checkStates();
    if (enabled_) link->dataSetChanged();
  }
}

void DataSource::edit() {
  if (autoEdit_ && dataSet_ != nullptr && dataSet_->state() == dsBrowse) dataSet_->edit();
}

void DataSource::dataEvent(DataEvent event, Field* field) {
  if (!enabled_) return;
  // Walks a copy, since a handler may attach or detach links. A link gone from links_ is skipped
  // without being touched, and one added meanwhile misses this event.
  const std::vector<DataLink*> links = links_;
  for (DataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end())
      link->dataEvent(event, field);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
      if (onDataChange) onDataChange(*this, event == deFieldChange ? field : nullptr);
      break;
    case deUpdateState:
      if (onStateChange) onStateChange(*this);
      break;
    case deUpdateRecord:
      if (onUpdateData) onUpdateData(*this);
      break;
  }
}

void DataSource::attach(DataLink* link) {
  links_.push_back(link);
}

void DataSource::detach(DataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

// --- DataLink ---

DataLink::~DataLink() {
  // No callback runs here: the derived part of the link is already destroyed.
  if (dataSource_ != nullptr) dataSource_->detach(this);
}

void DataLink::setDataSource(DataSource* source) {
  if (dataSource_ == source) return;
  if (dataSource_ != nullptr) dataSource_->detach(this);
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->attach(this);
  modified_ = false;
  checkStates();
  dataSetChanged();
}

void DataLink::checkStates() {
  const DataSet* set = dataSet();
  const bool active = set != nullptr && dataSource_->enabled() && set->active();
  const bool editing = active && IsEditState(set->state()) && !readOnly_;
  // The flags are stored before the callbacks, so a handler that asks active() sees the new value.
  // When a dataset being edited closes, activeChanged comes before editingChanged.
  if (active != active_) {
    active_ = active;
    activeChanged();
  }
  if (editing != editing_) {
    editing_ = editing;
    editingChanged();
  }
}

bool DataLink::edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->edit();
  checkStates();
  return editing_;
}

void DataLink::reset() {
  modified_ = false;
  recordChanged(nullptr);
  // Cleared again because showing the row may make the control call modified().
  modified_ = false;
}

void DataLink::updateRecord() {
  // updating_ stops a second entry when writing the field sends events back here. If updateData
  // throws, modified_ stays set, so the next post tries the write again.
  if (!modified_ || updating_) return;
  updating_ = true;
  try {
    updateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
  modified_ = false;
}

void DataLink::dataEvent(DataEvent event, Field* field) {
  switch (event) {
    case deUpdateState:
      checkStates();
      break;
    case deDataSetChange:
      checkStates();
      dataSetChanged();
      modified_ = false;
      break;
    case deDataSetScroll:
      dataSetScrolled();
      modified_ = false;
      break;
    case deRecordChange:
      checkStates();
      recordChanged(nullptr);
      modified_ = false;
      break;
    case deFieldChange:
      // modified_ is left alone here: a change of another field must not drop what the control
      // still holds.
      recordChanged(field);
      break;
    case deUpdateRecord:
      updateRecord();
      break;
  }
}

// --- FieldDataLink ---

void FieldDataLink::setFieldName(std::string name) {
  fieldName_ = std::move(name);
  clearModified();
  recordChanged(nullptr);
  clearModified();
}

Field* FieldDataLink::field() const {
  const DataSet* set = dataSet();
  // Looked up by name at each call, since fields the dataset made itself are destroyed when it
  // closes. A disabled source makes the link inactive and so gives null too.
  if (!active() || set == nullptr || fieldName_.empty()) return nullptr;
  return set->findField(fieldName_);
}

bool FieldDataLink::canModify() const {
  const Field* bound = field();
  return !readOnly() && bound != nullptr && bound->canModify();
}

void FieldDataLink::activeChanged() {
  if (onActiveChange) onActiveChange(*this);
}

void FieldDataLink::editingChanged() {
  if (onEditingChange) onEditingChange(*this);
}

void FieldDataLink::recordChanged(Field* changed) {
  // Calculated fields are filled again after every change of a field of the row: a control of
  // one of them follows every change, so that it never shows a value of the row as it was.
  const Field* own = field();
  if (changed != nullptr && changed != own && (own == nullptr || !own->calculated())) return;
  if (onDataChange) onDataChange(*this);
  // What the control shows now is the row's value, not a change of its own.
  clearModified();
}

void FieldDataLink::updateData() {
  if (field() != nullptr && onUpdateData) onUpdateData(*this);
}

}  // namespace brelvane
