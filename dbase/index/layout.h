// dbase/index/layout.h: the production index file's units and byte offsets
// (named after the rows of dbase/FORMAT.md, section 3) and the engine's own
// limits on it, for the index room's files alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbase/index/keys.h"
#include "dbase/index/mdx.h"

namespace dbase::mdx {

// ---- Units
constexpr uint32_t kPageBytes = 512;  // every stored pointer counts these
constexpr uint32_t kBlockBytes = 1024;
constexpr uint32_t kPagesPerBlock = kBlockBytes / kPageBytes;
constexpr uint32_t kHeaderPages = 4;  // file header and tag table
constexpr size_t kHeaderBytes = kHeaderPages * kPageBytes;

// ---- File header (pages 0-3, bytes 0-543)
constexpr size_t kHdrVersion = 0;
constexpr size_t kHdrCreated = 1;  // YY MM DD, YY = year - 1900
constexpr size_t kHdrTableName = 4;
constexpr size_t kTableNameField = 16;  // NUL-padded
constexpr size_t kHdrPagesPerBlock = 20;  // u16
constexpr size_t kHdrBlockBytes = 22;     // u16
constexpr size_t kHdrProduction = 24;
constexpr size_t kHdrSlots = 25;
constexpr size_t kHdrEntryLen = 26;
constexpr size_t kHdrTagsInUse = 28;  // u16
constexpr size_t kHdrTagsPlusOne = 30;
constexpr size_t kHdrConstant31 = 31;
constexpr size_t kHdrFilePages = 32;  // u32, pages in the file
constexpr size_t kHdrFreeList = 36;   // u32, first free page
constexpr size_t kHdrFreeCount = 40;  // u32, blocks on the list
constexpr size_t kHdrUpdated = 44;    // YY MM DD
constexpr size_t kHdrDataStamp = 48;  // MdxFile::kDataStampBytes: what the table keeps
constexpr size_t kHdrMarker529 = 529;

constexpr uint8_t kVersion = 0x02;
constexpr uint8_t kSlotCount = 48;  // the header says 48; only 47 entries fit
constexpr uint8_t kConstant1B = 0x1B;
constexpr uint8_t kMarker529 = 0x01;  // found in dBASE-made files; copied as is

// ---- Tag table (bytes 544-2047): one 32-byte entry per tag
constexpr size_t kTagTable = 544;
constexpr size_t kEntryLen = 32;
constexpr size_t kEntHeaderPage = 0;  // u32
constexpr size_t kEntName = 4;
constexpr size_t kEntNameField = 11;  // 10 characters and a NUL
constexpr size_t kEntKeyFormat = 15;
constexpr size_t kEntLess = 16;     // link: slot of the left child (1-based)
constexpr size_t kEntGreater = 17;  // link: slot of the right child
constexpr size_t kEntParent = 18;   // link: slot of the parent
constexpr size_t kEntReserved19 = 19;
constexpr size_t kEntKeyType = 20;
constexpr uint8_t kKeyFormatField = 0x10;
constexpr uint8_t kReserved19Value = 0x02;
static_assert(kTagTable + kMaxTags * kEntryLen == kHeaderBytes);

// ---- Tag header block
constexpr size_t kThRoot = 0;       // u32
constexpr size_t kThNodePages = 4;  // u32, pages held by the tag's nodes
constexpr size_t kThFlags = 8;
constexpr size_t kThKeyType = 9;
constexpr size_t kThConstant11 = 11;
constexpr size_t kThKeyLen = 12;         // u16
constexpr size_t kThMaxKeys = 14;        // u16
constexpr size_t kThSecondaryType = 16;  // u16
constexpr size_t kThItemLen = 18;        // u16
constexpr size_t kThChangeCounter = 20;
constexpr size_t kThUnique = 23;
constexpr size_t kThExpression = 24;
constexpr size_t kThFilterFlag = 245;
constexpr size_t kThHasKeys = 246;
constexpr size_t kThFirstLeaf = 248;  // u32
constexpr size_t kThLastLeaf = 252;   // u32
constexpr size_t kThCreated = 257;    // YY MM DD
constexpr size_t kThBareField = 480;
constexpr size_t kThFilter = 762;
constexpr size_t kExprField = 221;  // expression and filter areas, NUL included
constexpr size_t kMaxExprLen = kExprField - 1;

constexpr uint8_t kFlagBase = 0x10;
constexpr uint8_t kFlagDescending = 0x08;
constexpr uint8_t kFlagUnique = 0x40;

// ---- B-tree node (one block)
constexpr size_t kNodeCount = 0;      // u32
constexpr size_t kNodeSource = 4;     // u32, the page this block split from; never read
constexpr size_t kNodeItems = 8;
constexpr size_t kNodeOverhead = 12;  // count, word at 4, pointer after the last item
constexpr size_t kMaxItemLen = (4 + kMaxCharKeyLen + 3) / 4 * 4;

// Limits of this engine.
constexpr size_t kMaxDepth = 32;       // 9 keys a node at the least: deeper means a damaged file
constexpr size_t kCacheLimit = 40960;  // default cached blocks (40 MB) before a trim
constexpr size_t kWriteRun = 64;       // blocks gathered into one write
constexpr size_t kReadAhead = 16;      // blocks read at once by a walk

inline size_t item_len_for(size_t key_len) { return (4 + key_len + 3) / 4 * 4; }
inline size_t max_keys_for(size_t item_len) { return (kBlockBytes - kNodeOverhead) / item_len; }

inline bool key_len_fits(KeyType type, size_t len) {
  switch (type) {
    case KeyType::Character: return len >= 1 && len <= static_cast<size_t>(kMaxCharKeyLen);
    case KeyType::Numeric: return len == kNumericKeyLen;
    case KeyType::Date: return len == kDateKeyLen;
  }
  return false;
}

inline bool valid_key_type(uint8_t c) { return c == 'C' || c == 'N' || c == 'D'; }

}  // namespace dbase::mdx
