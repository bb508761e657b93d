// Collations of character keys: the byte-order marker, the unknown marker, and the sort
// weight tables registered for the language drivers; plus the check made when an index whose
// stored driver differs from its table's is opened, and the event that settles it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "dbf/codec/lang_drivers.h"

namespace brelvane {

enum class CollationKind {
  ckByteOrder,  // bytes compare by their unsigned values
  ckUnknown,    // a collation the engine cannot serve (no built-in driver uses it)
  ckWeights,    // one sort weight per byte
};

// How the weights of a table are arranged; tells how a table was made and what it promises.
enum class WeightKind {
  wkGiven,               // written out by hand (T11)
  wkIdentity,            // weight = byte value
  wkCapitalsFirst,       // distinct weights, every capital letter before every small letter
  wkSmallBeforeCapital,  // distinct weights, each small letter just before its capital
  wkOther,               // distinct weights, another arrangement
  wkSharedNoCase,        // shared weights, small and capital letters weigh the same
  wkShared,              // shared weights
};

using CollationWeights = std::array<std::uint8_t, 256>;

struct Collation {
  CollationKind kind = CollationKind::ckByteOrder;
  std::string_view name;  // "T11", or empty for the markers
  WeightKind weightKind = WeightKind::wkIdentity;
  int codePage = 0;            // the code page the weights were made for; 0 for the markers
  CollationWeights weights{};  // meaningful for ckWeights only
};

const Collation& ByteOrderCollation();
const Collation& UnknownCollation();

// The collation registered for a driver id, the byte-order marker for any other id in
// 0-255, nullptr outside.
const Collation* CollationFor(int id);

// The collation an index file compares with for the driver byte it writes: the driver's, or
// byte order when the byte is 0.
const Collation& CollationForIndex(int id);

// The hand-written table T11 of the code page 850 drivers of western Europe.
const CollationWeights& WeightsT11();

// The registered drivers and the table each one uses, in id order.
struct RegisteredCollation {
  int id;
  std::string_view driverName;
  const Collation* collation;
};
const std::vector<RegisteredCollation>& RegisteredCollations();

// 1 when text1 sorts first, 2 when both are equal, 3 when text1 sorts last. A shorter text
// that is a prefix of the other sorts first.
int CompareKeyText(const Collation& collation, const char* text1, int length1, const char* text2,
                   int length2);

// The locale identifiers installed on this machine: a locale identifier counts as installed
// when the C library can open the locale it stands for. Filled once, in ascending order.
const std::vector<std::uint32_t>& LcidList();

enum class LocaleError {
  LocaleErrorNone,
  LocaleErrorUnknown,
  LocaleErrorMismatch,
  LocaleErrorNotInstalled,
};

enum class LocaleSolution {
  SolveNotOpen,
  SolveNoIndexUpdates,
  SolveByteOrder,
};

// The dataset's OnLocaleError event: the handler may change the solution, preset to
// SolveNotOpen.
using DbfLocaleErrorEvent = std::function<void(LocaleError error, LocaleSolution& solution)>;

// What opening an existing MDX file does after its locale check.
struct LocaleCheck {
  LocaleError error = LocaleError::LocaleErrorNone;
  LocaleSolution solution = LocaleSolution::SolveNotOpen;
  bool localeFailed = false;             // the file is not opened
  bool updatesAllowed = true;            // false: read-only by locale, row changes skip its tags
  const Collation* collation = nullptr;  // what its character keys compare with when opened
};

// The check run by the opening of an existing MDX file: `tableId` is the table's driver id,
// `storedId` the driver byte of the index header.
LocaleCheck CheckIndexLocale(int tableId, int storedId, const DbfLocaleErrorEvent& onLocaleError);

}  // namespace brelvane
