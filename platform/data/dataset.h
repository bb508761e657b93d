// The dataset: a cursor over rows with one current row, its states, navigation, editing,
// calculated fields, bookmarks and the data events that keep data sources and their controls
// in step.
//
// The framework keeps one record buffer for the current row (plus one to fetch into, and the
// previous row's while a new one is inserted) and asks its derived class, the storage, to do
// the work through the protected hooks below. A storage (the table engine's DbfDataset, or
// MemoryDataset) implements:
//
//   framework situation                hook
//   open / close                       internalOpen (fills fieldDefs(), may call bindFields()),
//                                      internalClose, isCursorOpen
//   new record buffer                  allocRecordBuffer
//   fetch current / next / prior row   getRecord: moves its cursor and reads the row into the
//                                      buffer; for every acceptable row it calls
//                                      fillCalculatedFields(buffer), then, when filtering,
//                                      filterRecord(buffer)
//   first / last                       internalFirst / internalLast (before first, after last)
//   relative move, refresh, edit,      internalSetToRecord(current row's buffer): put the
//   delete, cancel of an edit          cursor back on that row
//   bookmarks                          getBookmark, internalGotoBookmark, compareBookmarks,
//                                      bookmarkValid
//   record count, RecNo, set RecNo     getRecordCount, getRecNo, internalSetRecNo
//   insert / append                    internalInsert, then internalInitRecord(new buffer)
//   edit                               internalEdit (may lock and re-read the row into
//                                      activeBuffer())
//   post                               internalPost (insert: add the row and put the cursor on
//                                      it; edit: write activeBuffer() back)
//   cancel / delete / refresh          internalCancel / internalDelete / internalRefresh
//   get / set field data               getFieldData / setFieldData on a given buffer (data
//                                      fields only; calculated fields live in the buffer)
//   can modify                         canModify
//
// After every fetch the framework swaps the fetched buffer in as the current row; after post,
// cancel, delete and refresh it refetches the row at the cursor ("resync": the current row,
// else the next, else the prior, else the dataset is empty).
//
// Data events, as a DataSource hears them (onDataChange gets a Field only for a field change):
//   open            deUpdateState, deDataSetChange
//   first / last    deDataSetChange                 next / prior / moveBy   deDataSetScroll
//   insert/append   deUpdateState, deDataSetChange  edit    deUpdateState, deRecordChange
//   set a field     deFieldChange(field)            post    deUpdateRecord, (write-backs),
//   cancel          deUpdateState, deDataSetChange          deUpdateState, deDataSetChange
//   delete          deDataSetChange                 refresh, set RecNo, go to bookmark
//   close           deUpdateState                                           deDataSetChange
// Leaving a row in edit or insert state (moving, inserting, refreshing) first sends
// deUpdateRecord so that controls write back what they hold, then posts the row if a field
// was changed, or cancels it when nothing was.
//
// Errors about the dataset are DatabaseError with the dataset's name in front: "Dbf1: ...".
// A storage raises its own errors the same way with errorText().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/data/database_error.h"
#include "platform/data/fields.h"
#include "platform/data/values.h"

namespace brelvane {

class DataSource;

enum DataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsCalcFields,  // OnCalcFields runs for the row being calculated
  dsFilter,      // OnFilterRecord runs for the row being filtered
};

enum DataEvent {
  deFieldChange,    // one field of the current row changed (the field is given)
  deRecordChange,   // the current row's contents changed (edit began on a re-read row)
  deDataSetChange,  // the rows shown changed as a whole (open, first, last, post, ...)
  deDataSetScroll,  // the current row moved by next, prior or moveBy
  deUpdateState,    // the state changed (opened, closed, edit, insert, browse)
  deUpdateRecord,   // write back what you hold: the row is about to be posted or left
};

enum GetMode { gmCurrent, gmNext, gmPrior };
enum GetResult { grOK, grBOF, grEOF, grError };
enum BookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

// A bookmark: bytes that only the storage interprets (the table engine keeps a 4-byte record
// number). Empty means none.
using Bookmark = std::vector<std::uint8_t>;

// One row held by the framework. A storage derives its own buffer from this to keep the raw
// row and its position; the calculated fields are the framework's.
class RecordBuffer {
 public:
  virtual ~RecordBuffer() = default;

  BookmarkFlag bookmarkFlag = bfCurrent;
  // One value per calculated field, by Field::calcIndex(); emptied before each OnCalcFields.
  std::vector<FieldValue> calcValues;
};

// Raised by a storage's internalOpen (through abortSilently) to give up an open without an
// error: the dataset stays closed and nobody is told.
class SilentAbort {};

class DataSet {
 public:
  using Notify = std::function<void(DataSet&)>;
  using FilterRecord = std::function<void(DataSet&, bool& accept)>;

  explicit DataSet(std::string name = {});
  // A storage must call close() in its own destructor: hooks cannot be reached from here.
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // The component name that errors carry in front ("Dbf1").
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // "name: message" (the message alone when the dataset has no name).
  std::string errorText(const std::string& message) const;
  [[noreturn]] void databaseError(const std::string& message) const;

  // --- Fields ---
  FieldDefs& fieldDefs() { return fieldDefs_; }
  const FieldDefs& fieldDefs() const { return fieldDefs_; }
  // Declares a persistent field, in order, while the dataset is closed; the dataset owns it.
  Field& addField(std::unique_ptr<Field> field);
  template <class F, class... Args>
  F& addField(Args&&... args) {
    return static_cast<F&>(addField(std::make_unique<F>(std::forward<Args>(args)...)));
  }
  std::size_t fieldCount() const { return fields_.size(); }
  Field& field(std::size_t i) const { return *fields_[i]; }
  // The field of that name (ASCII case ignored), or null.
  Field* findField(std::string_view name) const;
  // The field of that name, or "Champ '%s' non trouvé" raised with the dataset as source.
  Field& fieldByName(std::string_view name) const;
  // Whether the fields were created from the definitions at open (no persistent fields).
  bool defaultFields() const { return defaultFields_; }

  // --- Open and close ---
  bool active() const { return state_ != dsInactive; }
  void setActive(bool active) { active ? open() : close(); }
  // Opens the storage, binds the fields and makes the first row current.
  void open();
  // Discards a row being edited or inserted (never posts it) and closes the storage.
  void close();
  DataSetState state() const { return state_; }

  // --- Navigation ---
  void first();
  void last();
  void next();
  void prior();
  // Moves up to `distance` rows (negative: backwards); returns the rows actually moved.
  int moveBy(int distance);
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  // No current row (closed or empty).
  bool isEmpty() const { return !hasRow_; }
  // Position of the current row in the storage's order (of the row being calculated while
  // calculated fields are filled); 0 when closed.
  int recNo() const;
  // Leaves edit mode, then, if the position differs, scrolls there.
  void setRecNo(int recNo);
  int recordCount() const;
  // Leaves edit mode and refetches the current row from the storage.
  void refresh();
  // Reads the rows around the current one without making any of them current, for a view
  // that shows a window of rows: up to `before` rows before it and up to `after` rows after
  // it, fetched as moves fetch them (fresh from the storage, calculated fields filled, rows a
  // move passes over passed over too). `visit(offset, bookmark)` runs once per row in the
  // storage's order, offset 0 being the current row, with that row as the row that fields
  // read. The current row, the cursor and the state stay as they were, and no data event or
  // scroll event is sent. A row being inserted has no neighbours yet: it is visited alone.
  // Returns the number of rows visited before the current one; nothing is visited, and 0
  // returned, on a closed or empty dataset.
  using RowVisitor = std::function<void(int offset, const Bookmark& bookmark)>;
  int peekRows(int before, int after, const RowVisitor& visit);

  // --- Bookmarks ---
  // The current row's bookmark; empty when there is none (closed, empty, row being inserted).
  Bookmark bookmark() const;
  // Leaves edit mode and makes the bookmarked row current; "Enregistrement non trouvé" when
  // it is gone.
  void gotoBookmark(const Bookmark& bookmark);
  virtual bool bookmarkValid(const Bookmark& bookmark) const { return !bookmark.empty(); }
  // Negative, zero or positive. Default: byte order, an empty bookmark after every other.
  virtual int compareBookmarks(const Bookmark& a, const Bookmark& b) const;

  // --- Editing ---
  // A new empty row before the current one (insert) or at the end (append), in insert state.
  void insert();
  void append();
  // Puts the current row in edit state; on an empty dataset this inserts a new row.
  void edit();
  // Writes back the controls, then the row; on failure the row stays in edit or insert state.
  void post();
  // Drops the changes of the row in edit or insert state; nothing otherwise.
  void cancel();
  // Deletes the current row (a row being inserted is cancelled instead).
  void deleteRecord();
  // Posts (when a field changed) or cancels a row in edit or insert state.
  void checkBrowseMode();
  // Asks the controls to write back what they hold (deUpdateRecord).
  void updateRecord();
  // A field of the row in edit or insert state was changed.
  bool modified() const { return modified_; }
  // Whether rows may be inserted, edited and deleted; "Impossible de modifier un ensemble de
  // données en lecture seule" otherwise.
  virtual bool canModify() const { return true; }

  // --- Filter ---
  // The storage decides what the filter text means and applies it in getRecord; setting
  // either refetches from the first row when open.
  bool filtered() const { return filtered_; }
  virtual void setFiltered(bool filtered);
  const std::string& filter() const { return filter_; }
  virtual void setFilter(std::string filter);

  // --- Controls ---
  // While disabled, data sources hear nothing but deUpdateRecord; enabling them again sends
  // deUpdateState and deDataSetChange when anything happened meanwhile.
  void disableControls();
  void enableControls();
  bool controlsDisabled() const { return disableCount_ > 0; }

  // --- Events ---
  Notify beforeOpen, afterOpen, beforeClose, afterClose;
  Notify beforeInsert, afterInsert, beforeEdit, afterEdit;
  Notify beforePost, afterPost, beforeCancel, afterCancel;
  Notify beforeDelete, afterDelete, beforeScroll, afterScroll;
  // A new row was initialised (insert or append); fields set here do not count as changes.
  Notify onNewRecord;
  // Fill the calculated fields of the row being calculated. Called for every row fetched and
  // after every field change of a row in edit or insert state; the calculated fields are
  // empty when it starts.
  Notify onCalcFields;
  FilterRecord onFilterRecord;
  // Whether anybody reads the calculated fields of the rows fetched now. A walk that shows
  // only stored fields (a list of names and dates) holds a CalculatedFieldsUnread meanwhile,
  // and a handler whose values cost much may then leave them empty; onCalcFields still runs
  // for every row. When the last such walk ends, the current row is calculated afresh, so
  // that whatever reads it afterwards finds its values.
  bool calculatedFieldsWanted() const { return unreadCalcScopes_ == 0; }
  class CalculatedFieldsUnread {
   public:
    explicit CalculatedFieldsUnread(DataSet& dataSet);
    ~CalculatedFieldsUnread();
    CalculatedFieldsUnread(const CalculatedFieldsUnread&) = delete;
    CalculatedFieldsUnread& operator=(const CalculatedFieldsUnread&) = delete;

   private:
    DataSet& dataSet_;
  };

  // Used by Field: the value of a field in the row of the current state, and writing it.
  FieldValue getFieldValue(const Field& field) const;
  void setFieldValue(const Field& field, const FieldValue& value);

 protected:
  // --- Hooks for the storage ---
  // Opens the storage and fills fieldDefs(); may call bindFields() at the point where a
  // mismatch should fail the open, or abortSilently(). An internalOpen that throws must leave
  // nothing open behind it: the framework calls internalClose() afterwards only when
  // isCursorOpen() says so.
  virtual void internalOpen() = 0;
  virtual void internalClose() = 0;
  virtual bool isCursorOpen() const = 0;
  virtual std::unique_ptr<RecordBuffer> allocRecordBuffer() = 0;
  // doCheck: a failure to read is an error for the storage to raise rather than grError.
  virtual GetResult getRecord(RecordBuffer& buffer, GetMode mode, bool doCheck) = 0;
  virtual void internalFirst() = 0;
  virtual void internalLast() = 0;
  // Puts the cursor back on the buffer's row; a buffer whose bookmarkFlag is bfInserted holds
  // a row being inserted, which has no place yet.
  virtual void internalSetToRecord(const RecordBuffer& buffer) = 0;
  virtual Bookmark getBookmark(const RecordBuffer& buffer) const = 0;
  virtual void internalGotoBookmark(const Bookmark& bookmark) = 0;
  virtual int getRecordCount() const = 0;
  virtual int getRecNo() const = 0;
  // Positions the cursor at that position (the framework refetches and tells the controls).
  virtual void internalSetRecNo(int recNo) = 0;
  virtual void internalInitRecord(RecordBuffer& buffer) = 0;
  // Decodes a data field of `buffer` into `out` in the type's canonical alternative: int64_t
  // for the integer types, double for float, currency and BCD, bool, std::string for strings,
  // memos and blobs, DateTime for date, time and date-time; false for null. The field's
  // column is field.fieldNo() - 1 in fieldDefs().
  virtual bool getFieldData(const Field& field, const RecordBuffer& buffer,
                            FieldValue& out) const = 0;
  // Encodes a data field into `buffer`; `value` is null or the canonical alternative.
  virtual void setFieldData(const Field& field, RecordBuffer& buffer, const FieldValue& value) = 0;
  // Before the new row's buffer is initialised (a storage releases an edit lock here).
  virtual void internalInsert() {}
  // The cursor is on activeBuffer()'s row; an exception keeps the dataset in browse state.
  virtual void internalEdit() {}
  // Writes activeBuffer() (state() tells insert from edit); an exception keeps the row in its
  // state with everything typed. After an insert the cursor must be on the new row.
  virtual void internalPost() = 0;
  virtual void internalCancel() {}
  virtual void internalDelete() = 0;
  virtual void internalRefresh() {}

  // --- Services for the storage ---
  // The current row's buffer; null when there is none.
  RecordBuffer* activeBuffer() const { return hasRow_ ? active_.get() : nullptr; }
  // The row of the current state: the row being calculated, the row being filtered, or the
  // current row.
  RecordBuffer* stateBuffer() const;
  // Empties the calculated fields of `buffer` and runs onCalcFields with it as the row being
  // calculated (state dsCalcFields meanwhile).
  void fillCalculatedFields(RecordBuffer& buffer);
  // Runs onFilterRecord with `buffer` as the row being filtered; true when accepted (or no
  // handler).
  bool filterRecord(RecordBuffer& buffer);
  // Creates the default fields from fieldDefs(), or binds the persistent ones to them by
  // name: "Champ '%s' non trouvé" for a field without definition, "Type inadéquat pour le
  // champ '%s', attendu : %s actuel : %s" for a base type that differs. open() calls it after
  // internalOpen() when the storage did not.
  void bindFields();
  [[noreturn]] void abortSilently() { throw SilentAbort{}; }
  // Whether the row being inserted was appended (append) rather than inserted (insert).
  bool appending() const { return appending_; }
  // Sends a data event to the data sources (and keeps modified / calculated fields in step).
  void dataEvent(DataEvent event, Field* field = nullptr);
  void checkActive() const;
  void checkCanModify() const;

 private:
  friend class DataSource;

  std::unique_ptr<RecordBuffer> newBuffer();
  void setState(DataSetState state);
  // Fetches into the spare buffer and, on success, makes it the current row.
  bool fetch(GetMode mode, bool doCheck);
  void resync(bool exact);
  void setEmpty();
  void unbindFields();
  void startInsert(bool append);
  void call(const Notify& handler) {
    if (handler) handler(*this);
  }

  std::string name_;
  FieldDefs fieldDefs_;
  std::vector<std::unique_ptr<Field>> fields_;
  bool defaultFields_ = false;
  bool fieldsBound_ = false;
  int calcFieldCount_ = 0;
  DataSetState state_ = dsInactive;
  std::unique_ptr<RecordBuffer> active_;
  std::unique_ptr<RecordBuffer> spare_;
  // The row that was current when an insert began, with whether there was one.
  std::unique_ptr<RecordBuffer> saved_;
  bool savedHasRow_ = false;
  bool hasRow_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool appending_ = false;
  RecordBuffer* calcBuffer_ = nullptr;
  RecordBuffer* filterBuffer_ = nullptr;
  // The row peekRows is showing to its visitor, read in place of the current row.
  RecordBuffer* peekBuffer_ = nullptr;
  bool filtered_ = false;
  std::string filter_;
  int disableCount_ = 0;
  int unreadCalcScopes_ = 0;
  bool pendingEvent_ = false;
  std::vector<DataSource*> sources_;
};

inline bool IsEditState(DataSetState state) {
  return state == dsEdit || state == dsInsert;
}

}  // namespace brelvane
