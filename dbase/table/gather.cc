// dbase/table/gather.cc: one tag's entries made from the records by several
// threads (see gather.h). The records are handed out a run at a time; each
// thread reads its run from the file, evaluates the key and filter with
// expressions compiled for it alone, and puts each entry into the slot of
// its record, so that the threads never share anything they write. The
// sort is shared out the same way (KeySet::sort).
#include "dbase/table/gather.h"

#include <algorithm>
#include <atomic>

#include "dbase/util/file.h"
#include "dbase/util/parallel.h"
#include "dbase/table/tags.h"

namespace dbase {
namespace {

constexpr size_t kRunBytes = 1 << 18;  // the records one read brings in, about

}  // namespace

Status gather_tag(const RecordSource& source, const TagDef& def, const StopAsk& stop, KeySet* set,
                  SortRoom* room, bool* stopped, Gathered what) {
  const uint32_t first_record = std::max<uint32_t>(source.first, 1);
  const size_t total = source.kept               ? source.kept->size()
                       : source.count >= first_record ? size_t{source.count - first_record + 1}
                                                      : 0;
  const size_t rl = std::max<size_t>(source.record_length, 1);
  auto record_of = [&](size_t i) -> uint32_t {
    return source.kept ? (*source.kept)[i] : first_record + static_cast<uint32_t>(i);
  };
  *stopped = false;
  if (stop && stop(0)) {
    *stopped = true;
    return Status();
  }
  File own;
  if (source.through == nullptr)
    if (Status s = File::open_existing(source.path, &own); !s) return s;
  const File& file = source.through != nullptr ? *source.through : own;

  const unsigned threads = threads_for(total);
  std::vector<CompiledTag> compiled(threads);
  for (CompiledTag& c : compiled)
    if (Status s = compile_tag(def, source.columns, &c); !s) return Status::error(source.path + ": " + s.message());
  set->resize_slots(total);

  // Entry runs [i, i + per_run) of at most per_run records of the file.
  const size_t per_run = std::max<size_t>(1, kRunBytes / rl);
  const size_t runs = (total + per_run - 1) / per_run;
  std::vector<Status> failures(threads);
  std::vector<std::vector<char>> buffers(threads);  // one a thread
  std::atomic<bool> stopping{false};
  std::atomic<long> done{0};
  for_each_in_parallel(runs, threads, [&](size_t run, size_t p) {
    if (stopping) return;
    CompiledTag& c = compiled[p];
    std::vector<char>& bytes = buffers[p];
    const size_t from = run * per_run, end = std::min(total, from + per_run);
    for (size_t i = from; i < end;) {
      // Whole records from entry i's on, as far as the entries taken lie
      // within per_run records: all of them for a reindex, the kept ones
      // for a pack.
      const uint32_t first = record_of(i);
      size_t j = i + 1;
      while (j < end && record_of(j) - first < per_run) ++j;
      bytes.resize(size_t{record_of(j - 1) - first + 1} * rl);
      if (Status s = file.read_at(source.header_length + uint64_t{first - 1} * rl, bytes); !s) {
        failures[p] = s;
        stopping = true;
        return;
      }
      for (size_t k = i; k < j; ++k) {
        std::span<const char> record(bytes.data() + size_t{record_of(k) - first} * rl, rl);
        const auto recno = source.kept ? static_cast<uint32_t>(k + 1) : record_of(k);
        if (!make_key(c, def, RecordView{record, static_cast<long>(recno)})) {
          set->put_none(k);
          continue;
        }
        double value = def.type == KeyType::Date ? static_cast<double>(c.value.date) : c.value.number;
        set->put(k, c.bytes, recno, value);
      }
      i = j;
    }
    const long taken = static_cast<long>(end - from);
    const long now = done.fetch_add(taken) + taken;
    // Only the caller's thread (piece 0) asks the callback.
    if (p == 0 && stop && stop(now)) stopping = true;
  });
  for (const Status& s : failures)
    if (!s) return s;
  if (stopping) {
    *stopped = true;
    return Status();
  }
  if (what == Gathered::ByRecord) return Status();
  set->sort(threads, room);
  if (def.unique && what == Gathered::Entries) set->keep_first_of_each_key();
  return Status();
}

}  // namespace dbase
