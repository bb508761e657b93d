/*
 * Runs the states, the current row and the events of a dataset over a storage reached through
 * getRecord and the internal calls. The current row is a copy in active_; fetch reads into spare_
 * and swaps the two on success, so a failed read leaves the shown row as it was. Moves first leave
 * edit state through checkBrowseMode, then position the storage, read a row, send a data event and
 * call the after handler. Field reads and writes go through stateBuffer, which picks another
 * buffer while a row is being calculated, filtered or visited by peekRows.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <exception>

#include "platform/data/data_messages.h"
#include "platform/data/data_source.h"

namespace brelvane {
namespace msg = data_messages;

namespace {

// Puts the dataset in a transient state (calculating or filtering one row) and back, also
// when the handler throws.
class TransientState {
 public:
  TransientState(DataSetState& state, RecordBuffer*& slot, DataSetState transient,
                 RecordBuffer* buffer)
      : state_(state), slot_(slot), oldState_(state), oldBuffer_(slot) {
    // Written directly, not through setState, so that no deUpdateState reaches the controls for
    // each row calculated or filtered. The old values are kept, so one transient state may nest in
    // another.
    state_ = transient;
    slot_ = buffer;
  }
  ~TransientState() {
    state_ = oldState_;
    slot_ = oldBuffer_;
  }
  TransientState(const TransientState&) = delete;
  TransientState& operator=(const TransientState&) = delete;

 private:
  DataSetState& state_;
  RecordBuffer*& slot_;
  DataSetState oldState_;
  RecordBuffer* oldBuffer_;
};

}  // namespace

DataSet::DataSet(std::string name) : name_(std::move(name)) {}

DataSet::~DataSet() {
  // The storage has closed itself already; only the data sources still point here.
  for (DataSource* source : sources_) source->dataSet_ = nullptr;
}

std::string DataSet::errorText(const std::string& message) const {
  return ComponentErrorText(name_, message);
}

void DataSet::databaseError(const std::string& message) const {
  throw DatabaseError(errorText(message));
}

void DataSet::checkActive() const {
  if (!active()) databaseError(msg::kDataSetClosed);
}

void DataSet::checkCanModify() const {
  if (!canModify()) databaseError(msg::kDataSetReadOnly);
}

// --- Fields ---

Field& DataSet::addField(std::unique_ptr<Field> field) {
  // Fields are fixed while open: their numbers and the size of calcValues in the buffers are
  // settled by bindFields.
  if (active()) databaseError(msg::kDataSetOpen);
  if (findField(field->fieldName()) != nullptr)
    databaseError(FormatText(msg::kDuplicateFieldName, {field->fieldName()}));
  field->dataSet_ = this;
  fields_.push_back(std::move(field));
  return *fields_.back();
}

Field* DataSet::findField(std::string_view name) const {
  for (const auto& field : fields_)
    if (SameFieldName(field->fieldName(), name)) return field.get();
  return nullptr;
}

Field& DataSet::fieldByName(std::string_view name) const {
  Field* field = findField(name);
  if (field == nullptr) databaseError(FormatText(msg::kFieldNotFound, {name}));
  return *field;
}

void DataSet::bindFields() {
  // Without fields of its own the dataset makes them from the storage's definitions and marks them
  // as default, so that unbindFields drops them again. Fields added by addField stay and are
  // matched by name instead.
  if (fields_.empty() || defaultFields_) {
    fields_.clear();
    for (std::size_t i = 0; i < fieldDefs_.size(); ++i) {
      std::unique_ptr<Field> field = CreateField(fieldDefs_[i]);
      if (!field) continue;
      field->dataSet_ = this;
      // The number follows the definition, not the place in fields_: if the second of three
      // definitions yields no field, the two fields made are numbered 1 and 3. Zero means not
      // bound.
      field->fieldNo_ = static_cast<int>(i) + 1;
      fields_.push_back(std::move(field));
    }
    defaultFields_ = true;
  } else {
    for (const auto& field : fields_) {
      field->fieldNo_ = 0;
      if (field->calculated()) continue;
      const int index = fieldDefs_.indexOf(field->fieldName());
      if (index < 0) databaseError(FormatText(msg::kFieldNotFound, {field->displayName()}));
      const FieldDef& def = fieldDefs_[static_cast<std::size_t>(index)];
      if (!FieldTypesCompatible(field->dataType(), def.dataType))
        databaseError(FormatText(
            msg::kFieldTypeMismatch,
            {field->displayName(), FieldTypeName(field->dataType()), FieldTypeName(def.dataType)}));
      field->fieldNo_ = index + 1;
    }
  }
  calcFieldCount_ = 0;
  // Calculated fields get consecutive slots in calcValues. For a stored field followed by two
  // calculated ones the indexes are -1, 0 and 1, and calcFieldCount_ ends at 2.
  for (const auto& field : fields_)
    field->calcIndex_ = field->calculated() ? calcFieldCount_++ : -1;
  fieldsBound_ = true;
}

void DataSet::unbindFields() {
  if (defaultFields_) {
    fields_.clear();
    defaultFields_ = false;
  }
  for (const auto& field : fields_) field->fieldNo_ = 0;
  fieldsBound_ = false;
}

std::unique_ptr<RecordBuffer> DataSet::newBuffer() {
  std::unique_ptr<RecordBuffer> buffer = allocRecordBuffer();
  // The size comes from calcFieldCount_, so the fields must be bound before a buffer is made.
  buffer->calcValues.assign(static_cast<std::size_t>(calcFieldCount_), FieldValue{});
  return buffer;
}

RecordBuffer* DataSet::stateBuffer() const {
  // Calculating and filtering come before peekBuffer_, so a row read during peekRows is calculated
  // from its own buffer and not from the row last shown to the visitor.
  switch (state_) {
    case dsCalcFields:
      return calcBuffer_;
    case dsFilter:
      return filterBuffer_;
    default:
      return peekBuffer_ != nullptr ? peekBuffer_ : activeBuffer();
  }
}

FieldValue DataSet::getFieldValue(const Field& field) const {
  // Reading is lenient: a closed dataset, a missing row or an unbound field gives an empty value,
  // where setFieldValue throws.
  if (!active()) return {};
  const RecordBuffer* buffer = stateBuffer();
  if (buffer == nullptr) return {};
  if (field.calculated()) {
    const int index = field.calcIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= buffer->calcValues.size()) return {};
    return buffer->calcValues[static_cast<std::size_t>(index)];
  }
  if (field.fieldNo() <= 0) return {};
  FieldValue value;
  if (!getFieldData(field, *buffer, value)) return {};
  return value;
}

void DataSet::setFieldValue(const Field& field, const FieldValue& value) {
  const bool transient = state_ == dsCalcFields || state_ == dsFilter;
  if (!transient && !IsEditState(state_)) databaseError(msg::kNotEditing);
  // Calculating or filtering a row reads it; only its calculated fields may be written then.
  if ((transient && !field.calculated()) || (!transient && field.readOnly()))
    databaseError(FormatText(msg::kFieldReadOnly, {field.displayName()}));
  RecordBuffer* buffer = stateBuffer();
  if (buffer == nullptr) databaseError(msg::kNotEditing);
  if (field.calculated()) {
    const int index = field.calcIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= buffer->calcValues.size())
      databaseError(FormatText(msg::kFieldNotFound, {field.displayName()}));
    buffer->calcValues[static_cast<std::size_t>(index)] = value;
  } else {
    if (field.fieldNo() <= 0) databaseError(FormatText(msg::kFieldNotFound, {field.displayName()}));
    setFieldData(field, *buffer, value);
  }
  // Writes made while calculating send no event; otherwise a handler that fills a calculated field
  // would start the calculation again.
  if (!transient) dataEvent(deFieldChange, const_cast<Field*>(&field));
}

void DataSet::fillCalculatedFields(RecordBuffer& buffer) {
  // Every row fetched comes through here, mostly with the fields left empty by the last one.
  if (buffer.calcValues.size() == static_cast<std::size_t>(calcFieldCount_)) {
    for (FieldValue& value : buffer.calcValues) {
      if (!std::holds_alternative<std::monostate>(value)) value = std::monostate{};
    }
  } else {
    buffer.calcValues.assign(static_cast<std::size_t>(calcFieldCount_), FieldValue{});
  }
  // The values were emptied first, so a field the handler does not set shows nothing rather than
  // the value of the row that used this buffer before.
  if (!onCalcFields) return;
  TransientState guard(state_, calcBuffer_, dsCalcFields, &buffer);
  onCalcFields(*this);
}

DataSet::CalculatedFieldsUnread::CalculatedFieldsUnread(DataSet& dataSet) : dataSet_(dataSet) {
  ++dataSet_.unreadCalcScopes_;
}

DataSet::CalculatedFieldsUnread::~CalculatedFieldsUnread() {
  // Scopes may nest: with two open, the end of the inner one brings the count to 1 and does
  // nothing, and the end of the outer one brings it to 0 and fills the current row.
  if (--dataSet_.unreadCalcScopes_ != 0 || !dataSet_.hasRow_) return;
  // A handler that throws leaves the row's calculated fields empty: an unwinding walk must not
  // turn into a termination.
  try {
    dataSet_.fillCalculatedFields(*dataSet_.active_);
  } catch (...) {
    dataSet_.active_->calcValues.assign(static_cast<std::size_t>(dataSet_.calcFieldCount_),
                                        FieldValue{});
  }
}

bool DataSet::filterRecord(RecordBuffer& buffer) {
  if (!onFilterRecord) return true;
  TransientState guard(state_, filterBuffer_, dsFilter, &buffer);
  // A handler that leaves accept untouched keeps the row.
  bool accept = true;
  onFilterRecord(*this, accept);
  return accept;
}

// --- Data events ---

void DataSet::dataEvent(DataEvent event, Field* field) {
  // Done before the test of disableCount_, so the modified mark and the calculated fields stay
  // right while controls are disabled. A calculated field does not mark the row as modified, since
  // nothing of it is to be posted.
  if (event == deFieldChange && field != nullptr) {
    if (!field->calculated()) modified_ = true;
    if (IsEditState(state_) && hasRow_) fillCalculatedFields(*active_);
  }
  // deUpdateRecord passes even when controls are disabled, because the values they hold must reach
  // the row before it is posted. Other events shrink to one flag, which enableControls turns into
  // a state event and a full change.
  if (disableCount_ > 0 && event != deUpdateRecord) {
    pendingEvent_ = true;
    return;
  }
  // A handler may attach or detach sources while they are told.
  const std::vector<DataSource*> sources = sources_;
  for (DataSource* source : sources)
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end())
      source->dataEvent(event, field);
}

void DataSet::setState(DataSetState state) {
  if (state_ == state) return;
  state_ = state;
  dataEvent(deUpdateState);
}

void DataSet::disableControls() {
  ++disableCount_;
}

void DataSet::enableControls() {
  // Calls are counted: two disableControls need two enableControls, and a surplus enable is
  // ignored.
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0 && pendingEvent_) {
    pendingEvent_ = false;
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
  }
}

// --- Open and close ---

void DataSet::open() {
  if (active()) return;
  call(beforeOpen);
  fieldsBound_ = false;
  // Undoes a half-finished open at whatever step it failed, so that the dataset is plainly closed
  // again and can be reopened.
  auto abandon = [this] {
    state_ = dsInactive;
    try {
      if (isCursorOpen()) internalClose();
    } catch (...) {
      // The open's own error is the one to report.
    }
    unbindFields();
    active_.reset();
    spare_.reset();
    saved_.reset();
    setEmpty();
  };
  try {
    internalOpen();
    // Skipped when internalOpen has already bound the fields itself.
    if (!fieldsBound_) bindFields();
    active_ = newBuffer();
    spare_ = newBuffer();
    setEmpty();
    modified_ = false;
    // Set directly because no control should hear of the open before the first row is read; the
    // two events follow below.
    state_ = dsBrowse;
    internalFirst();
    // setEmpty left both end marks true. With a row only bof_ stays true; an empty dataset keeps
    // both.
    if (fetch(gmNext, true)) eof_ = false;
  } catch (const SilentAbort&) {
    // A SilentAbort ends the open without an error, so a caller must ask active() to know whether
    // it succeeded.
    abandon();
    return;
  } catch (...) {
    abandon();
    throw;
  }
  dataEvent(deUpdateState);
  dataEvent(deDataSetChange);
  call(afterOpen);
}

void DataSet::close() {
  if (!active()) return;
  call(beforeClose);
  // An unfinished edit is discarded, not posted, and through internalCancel, so the beforeCancel
  // and afterCancel handlers do not run.
  if (IsEditState(state_)) {
    try {
      internalCancel();
    } catch (...) {
      // The row is discarded either way, and closing the storage releases what it held.
    }
  }
  // Comes before unbindFields, so that links can go inactive while the fields still exist.
  setState(dsInactive);
  std::exception_ptr failure;
  try {
    internalClose();
  } catch (...) {
    failure = std::current_exception();
  }
  unbindFields();
  active_.reset();
  spare_.reset();
  saved_.reset();
  savedHasRow_ = false;
  appending_ = false;
  modified_ = false;
  setEmpty();
  // A failure of internalClose is held until the buffers and fields are released. The dataset is
  // closed even then, but afterClose is not called.
  if (failure) std::rethrow_exception(failure);
  call(afterClose);
}

// --- Fetching ---

bool DataSet::fetch(GetMode mode, bool doCheck) {
  // After an insert is posted, the swap leaves the buffer marked bfInserted as spare_; the mark
  // must not carry over to the next row read into it.
  spare_->bookmarkFlag = bfCurrent;
  if (getRecord(*spare_, mode, doCheck) != grOK) return false;
  std::swap(active_, spare_);
  hasRow_ = true;
  return true;
}

void DataSet::setEmpty() {
  hasRow_ = false;
  bof_ = true;
  eof_ = true;
}

void DataSet::resync(bool exact) {
  if (exact) {
    if (!fetch(gmCurrent, false)) databaseError(msg::kRecordNotFound);
  } else if (!fetch(gmCurrent, false) && !fetch(gmNext, false) && !fetch(gmPrior, false)) {
    setEmpty();
    return;
  }
  // Cleared even if the row happens to be the first or the last: that is found out when a move
  // beyond it fails.
  bof_ = false;
  eof_ = false;
}

// --- Navigation ---

void DataSet::first() {
  checkActive();
  checkBrowseMode();
  call(beforeScroll);
  // Leaves the storage before the first row, so the gmNext below reads the first one.
  internalFirst();
  const bool found = fetch(gmNext, true);
  if (!found) setEmpty();
  bof_ = true;
  eof_ = !found;
  dataEvent(deDataSetChange);
  call(afterScroll);
}

void DataSet::last() {
  checkActive();
  checkBrowseMode();
  call(beforeScroll);
  internalLast();
  const bool found = fetch(gmPrior, true);
  if (!found) setEmpty();
  eof_ = true;
  bof_ = !found;
  dataEvent(deDataSetChange);
  call(afterScroll);
}

int DataSet::moveBy(int distance) {
  checkActive();
  checkBrowseMode();
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  call(beforeScroll);
  // Puts the storage cursor back on the row shown, since the steps below count from there.
  if (hasRow_) internalSetToRecord(*active_);
  bof_ = false;
  eof_ = false;
  int moved = 0;
  // From row 8 of 10, moveBy(5) reads rows 9 and 10, fails on the next, sets eof_ and returns 2. A
  // failed first step returns 0 and sends no scroll event, though afterScroll is still called.
  while (moved != distance) {
    if (distance > 0) {
      if (!fetch(gmNext, true)) {
        eof_ = true;
        break;
      }
      ++moved;
    } else {
      if (!fetch(gmPrior, true)) {
        bof_ = true;
        break;
      }
      --moved;
    }
  }
  if (moved != 0) dataEvent(deDataSetScroll);
  call(afterScroll);
  return moved;
}

void DataSet::next() {
  moveBy(1);
}
void DataSet::prior() {
  moveBy(-1);
}

int DataSet::recNo() const {
  return active() ? getRecNo() : 0;
}

void DataSet::setRecNo(int recNo) {
  checkActive();
  checkBrowseMode();
  // Tested after checkBrowseMode, so even a move to the same row ends a pending edit.
  if (recNo == this->recNo()) return;
  call(beforeScroll);
  internalSetRecNo(recNo);
  resync(false);
  dataEvent(deDataSetChange);
  call(afterScroll);
}

int DataSet::recordCount() const {
  return active() ? getRecordCount() : 0;
}

void DataSet::refresh() {
  checkActive();
  checkBrowseMode();
  if (hasRow_) internalSetToRecord(*active_);
  internalRefresh();
  resync(false);
  dataEvent(deDataSetChange);
}

int DataSet::peekRows(int before, int after, const RowVisitor& visit) {
  if (!active() || !hasRow_ || !visit) return 0;
  RecordBuffer* const current = active_.get();
  // Whatever happens, the visitor reads the current row again afterwards and the cursor is
  // back on it, so the next move starts from the row the user sees.
  struct Restore {
    DataSet& set;
    RecordBuffer* current;
    ~Restore() {
      set.peekBuffer_ = nullptr;
      if (current->bookmarkFlag != bfInserted) {
        try {
          set.internalSetToRecord(*current);
        } catch (...) {
          // The next move puts the cursor on the current row itself and reports its failure.
        }
      }
    }
  } restore{*this, current};
  auto show = [&](RecordBuffer& row, int offset) {
    peekBuffer_ = &row;
    visit(offset, row.bookmarkFlag == bfInserted ? Bookmark{} : getBookmark(row));
  };
  // An inserted row has no place in the storage yet, so there are no neighbours to read from it.
  if (current->bookmarkFlag == bfInserted) {
    show(*current, 0);
    return 0;
  }
  // Rows before the current one are read backwards but visited from the top down, so each needs a
  // buffer of its own. With before at 3 and two rows there, the offsets are -2, -1 and 0, and the
  // result is 2.
  std::vector<std::unique_ptr<RecordBuffer>> earlier;
  if (before > 0) {
    internalSetToRecord(*current);
    while (static_cast<int>(earlier.size()) < before) {
      std::unique_ptr<RecordBuffer> row = newBuffer();
      if (getRecord(*row, gmPrior, true) != grOK) break;
      earlier.push_back(std::move(row));
    }
  }
  const int count = static_cast<int>(earlier.size());
  for (int i = count; i > 0; --i) show(*earlier[static_cast<std::size_t>(i - 1)], -i);
  show(*current, 0);
  if (after > 0) {
    // Reading backwards or the visitor may have moved the cursor.
    internalSetToRecord(*current);
    // One buffer serves the rows after the current one, as they are visited in the order read. A
    // visitor must take what it needs from a row before returning.
    std::unique_ptr<RecordBuffer> row = newBuffer();
    for (int offset = 1; offset <= after; ++offset) {
      // The buffer is about to be overwritten, so field reads fall back on the current row
      // meanwhile.
      peekBuffer_ = nullptr;
      if (getRecord(*row, gmNext, true) != grOK) break;
      show(*row, offset);
    }
  }
  return count;
}

// --- Bookmarks ---

Bookmark DataSet::bookmark() const {
  if (!active() || !hasRow_ || state_ == dsInsert) return {};
  return getBookmark(*active_);
}

void DataSet::gotoBookmark(const Bookmark& bookmark) {
  checkActive();
  checkBrowseMode();
  if (!bookmarkValid(bookmark)) databaseError(msg::kRecordNotFound);
  call(beforeScroll);
  internalGotoBookmark(bookmark);
  // Exact, because a bookmark names one row: sliding to a neighbour would be wrong, so a failed
  // read raises an error.
  resync(true);
  dataEvent(deDataSetChange);
  call(afterScroll);
}

int DataSet::compareBookmarks(const Bookmark& a, const Bookmark& b) const {
  // An empty bookmark sorts after a filled one: a empty and b filled gives 1 - 0 = 1, and two
  // empty ones give 0.
  if (a.empty() || b.empty()) return static_cast<int>(a.empty()) - static_cast<int>(b.empty());
  if (a < b) return -1;
  return b < a ? 1 : 0;
}

// --- Editing ---

void DataSet::insert() {
  startInsert(false);
}
void DataSet::append() {
  startInsert(true);
}

void DataSet::startInsert(bool append) {
  checkActive();
  checkBrowseMode();
  checkCanModify();
  call(beforeInsert);
  call(beforeScroll);
  internalInsert();
  std::unique_ptr<RecordBuffer> buffer = newBuffer();
  internalInitRecord(*buffer);
  buffer->calcValues.assign(static_cast<std::size_t>(calcFieldCount_), FieldValue{});
  buffer->bookmarkFlag = bfInserted;
  // The row left behind is kept so that cancel can show it again.
  saved_ = std::move(active_);
  savedHasRow_ = hasRow_;
  active_ = std::move(buffer);
  hasRow_ = true;
  appending_ = append;
  bof_ = false;
  eof_ = false;
  setState(dsInsert);
  try {
    // Runs in dsInsert, so the handler may fill in default values. If it throws, the insert is
    // cancelled.
    call(onNewRecord);
  } catch (...) {
    cancel();
    throw;
  }
  // Defaults do not count as a change, so leaving an untouched new row cancels it instead of
  // posting it.
  modified_ = false;
  dataEvent(deDataSetChange);
  call(afterInsert);
  call(afterScroll);
}

void DataSet::edit() {
  checkActive();
  if (IsEditState(state_)) return;
  // With no row to edit, an empty dataset starts a new one.
  if (!hasRow_) {
    insert();
    return;
  }
  checkCanModify();
  call(beforeEdit);
  internalSetToRecord(*active_);
  internalEdit();
  try {
    // The storage may have re-read the row.
    fillCalculatedFields(*active_);
  } catch (...) {
    internalCancel();
    throw;
  }
  setState(dsEdit);
  modified_ = false;
  dataEvent(deRecordChange);
  call(afterEdit);
}

void DataSet::updateRecord() {
  if (!IsEditState(state_)) databaseError(msg::kNotEditing);
  dataEvent(deUpdateRecord);
}

void DataSet::post() {
  checkActive();
  // The controls write their values first, so beforePost sees the complete row. In browse state
  // this raises the not-editing error.
  updateRecord();
  call(beforePost);
  // If this throws, the dataset is still in edit state with saved_ intact, so the row can be
  // corrected and posted again, or cancelled.
  internalPost();
  saved_.reset();
  savedHasRow_ = false;
  appending_ = false;
  modified_ = false;
  setState(dsBrowse);
  resync(false);
  dataEvent(deDataSetChange);
  call(afterPost);
}

void DataSet::cancel() {
  if (!IsEditState(state_)) return;
  call(beforeCancel);
  const bool wasInsert = state_ == dsInsert;
  internalCancel();
  if (wasInsert) {
    active_ = saved_ ? std::move(saved_) : newBuffer();
    hasRow_ = savedHasRow_;
  }
  saved_.reset();
  savedHasRow_ = false;
  appending_ = false;
  modified_ = false;
  setState(dsBrowse);
  if (hasRow_) {
    internalSetToRecord(*active_);
    resync(false);
  } else {
    setEmpty();
  }
  dataEvent(deDataSetChange);
  call(afterCancel);
}

void DataSet::deleteRecord() {
  checkActive();
  // A row never posted is not in the storage, so cancelling is enough and the delete handlers do
  // not run.
  if (state_ == dsInsert) {
    cancel();
    return;
  }
  if (state_ == dsEdit) cancel();
  checkCanModify();
  if (!hasRow_) databaseError(msg::kDataSetEmpty);
  call(beforeDelete);
  call(beforeScroll);
  internalSetToRecord(*active_);
  internalDelete();
  resync(false);
  dataEvent(deDataSetChange);
  call(afterDelete);
  call(afterScroll);
}

void DataSet::checkBrowseMode() {
  checkActive();
  if (!IsEditState(state_)) return;
  // Must come before the test of modified_: a value still held by a control marks the row only
  // when it is written into its field.
  updateRecord();
  if (modified_) {
    post();
  } else {
    cancel();
  }
}

// --- Filter ---

void DataSet::setFiltered(bool filtered) {
  // The pending edit is finished under the old filter setting. Afterwards first() reads again from
  // the top, since the current row may no longer pass.
  if (active()) checkBrowseMode();
  filtered_ = filtered;
  if (active()) first();
}

void DataSet::setFilter(std::string filter) {
  if (active()) checkBrowseMode();
  filter_ = std::move(filter);
  // A new text matters at once only while filtering is on.
  if (active() && filtered_) first();
}

}  // namespace brelvane
