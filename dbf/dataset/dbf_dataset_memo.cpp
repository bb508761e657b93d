// The memo streams of the table dataset: the contents of memo and binary fields between the
// memo file and the fields, loaded on demand and written back when the row is posted.
#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/dataset/dbf_dataset.h"
#include "platform/data/data_messages.h"

namespace brelvane {

namespace {

// Holds the contents of memo and binary fields in memory, one stream per field, between the row
// buffer and the memo file. Opening a stream takes the block number from the row and loads that
// memo; writing only replaces the bytes in memory and marks the stream changed. Changed streams
// are stored later and their block numbers set in the record buffer, so that step must come before
// the record itself is written.
bool IsTextBlob(FieldType type) {
  return type == ftMemo || type == ftFmtMemo;
}

}  // namespace

// --- Memo streams ---

void DbfBlobStream::write(std::string data) {
  data_ = std::move(data);
  // The mark makes writeChangedStreams store the data and keeps createBlobStream from loading a
  // memo over it.
  changed_ = true;
}

void DbfBlobStream::clear() {
  data_.clear();
}

// --- Memo streams ---

DbfBlobStream& DbfDataset::streamOf(const Field& field) {
  // The key is the field's address, so an entry serves that field object until forgetStreams drops
  // it.
  auto& slot = streams_[&field];
  if (!slot) slot = std::make_unique<DbfBlobStream>(field);
  return *slot;
}

DbfBlobStream& DbfDataset::createBlobStream(const Field& field, BlobStreamMode mode) {
  checkActive();
  if (mode != BlobStreamMode::bmRead && !IsEditState(state()))
    databaseError(data_messages::kNotEditing);
  DbfBlobStream& stream = streamOf(field);
  ++stream.references_;
  std::int32_t block = 0;
  const auto* buffer = static_cast<const Buffer*>(stateBuffer());
  if (buffer != nullptr && field.fieldNo() > 0) {
    DbfValue value;
    if (file_->getFieldValue(columnOf(field), DbfFieldType::ftInteger, false, &value,
                             buffer->record) &&
        std::holds_alternative<std::int64_t>(value)) {
      block = static_cast<std::int32_t>(std::get<std::int64_t>(value));
    }
  }
  if (mode == BlobStreamMode::bmWrite) {
    stream.data_.clear();
  } else if (block > 0) {
    if (block != stream.loadedBlock_ && !stream.changed_) {
      std::string data = memoFile() ? memoFile()->loadMemo(block) : std::string();
      stream.loadedBlock_ = block;
      // The length is that of the stored bytes, taken before translation: "é" is one byte under
      // page 1252 but two in UTF-8.
      stream.loadedLength_ = static_cast<std::int32_t>(data.size());
      stream.data_ = IsTextBlob(field.dataType())
                         ? translate(data, false, columnOf(field).fieldName())
                         : std::move(data);
    }
  } else if (!stream.changed_) {
    stream.data_.clear();
  }
  return stream;
}

void DbfDataset::releaseBlobStream(DbfBlobStream& stream) {
  if (stream.references_ > 0) --stream.references_;
}

void DbfDataset::writeChangedStreams(Buffer& buffer) {
  for (auto& [field, stream] : streams_) {
    if (!stream->changed_ || field->fieldNo() <= 0) continue;
    const DbfFieldDef& column = columnOf(*field);
    std::string data = IsTextBlob(field->dataType())
                           ? translate(stream->data_, true, column.fieldName())
                           : stream->data_;
    std::int32_t block = stream->loadedBlock_ > 0 ? stream->loadedBlock_ : 0;
    if (memoFile()) {
      memoFile()->storeMemo(block, stream->loadedLength_, data);
      // The flag is cleared before the throw, or the next store would be taken for a failure too.
      if (memoFile()->writeError()) {
        memoFile()->clearWriteError();
        throw DbfWriteError(std::string(kWriteErrorDiskFull));
      }
    }
    const std::span<std::uint8_t> record(buffer.record);
    file_->setFieldValue(
        column, DbfFieldType::ftInteger, false, record,
        block > 0 ? DbfValue(static_cast<std::int64_t>(block)) : DbfValue(std::monostate{}));
  }
}

// Destroys the streams with any unsaved contents, so references from createBlobStream must not be
// used afterwards.
void DbfDataset::forgetStreams() {
  streams_.clear();
}

}  // namespace brelvane
