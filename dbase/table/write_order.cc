// dbase/table/write_order.cc: the write order of write_order.h and the repair at open of a
// table its last writer left unfinished.
#include "dbase/table/write_order.h"

#include <string>
#include <vector>

#include "dbase/util/report.h"
#include "dbase/table/company.h"
#include "dbase/table/current_record.h"
#include "dbase/table/data_stamp.h"
#include "dbase/table/current_record.h"
#include "dbase/table/table.h"

namespace dbase {

void order_writes(D4DATA* t) {
  // Memos gathered in memory reach the memo file before any record that may
  // point at them reaches the data file.
  if (t->dbf) t->dbf->set_before_write([t]() { return t->dbt ? t->dbt->flush() : Status(); });
  if (!t->index) return;
  // The data file's mark goes first also when only the index changes: it is
  // what tells other opens that the table is changing (and a crash, that
  // the index must be checked).
  t->index->set_before_write([t]() {
    if (!t->dbf) return Status();
    Status s = t->dbf->flush();
    if (s && t->dbf->writable()) s = t->dbf->set_mark();
    return s;
  });
}

Status flush_in_order(D4DATA* t) {
  if (t->dbt)
    if (Status s = t->dbt->flush(); !s) return s;
  if (Status s = t->dbf->flush(); !s) return s;
  if (t->index)
    if (Status s = t->index->flush(); !s) return s;
  // When this open wrote, the index remembers the data file as it is now,
  // so that the next open tells another program's change from ours: once
  // before the mark goes, once after (taking the mark away changes the
  // file's time). A kill between the two leaves a stamp that differs only in
  // that time, which the next open checks rather than rebuilds.
  const bool wrote = t->dbf->marked() && in_company();
  if (wrote)
    if (Status s = stamp_index(t); !s) return s;
  if (Status s = t->dbf->clear_mark(); !s) return s;
  Status s = wrote ? stamp_index(t) : Status();
  // Everything is written: other writers may have their turn.
  if (s) end_session(t);
  return s;
}

namespace {

struct Found {
  std::string first;
  long count = 0;
  static void take(void* context, const char* line) {
    auto* self = static_cast<Found*>(context);
    if (is_no_fault(line)) return;  // a note or warning: nothing to repair
    if (self->count++ == 0) self->first = line;
  }
};

}  // namespace

bool settle_unclean(D4DATA* t) {
  DbfFile& dbf = *t->dbf;
  // Opened without the index it has, the table cannot keep its tags right:
  // the mark, once there (a crashed writer's, or set by this open's first
  // write), stays for an open that checks them.
  if (!t->index && dbf.production_index()) dbf.hold_mark(true);
  if (!dbf.opened_unclean()) return true;
  // Until the repair is whole, nothing may take the mark away: a step that
  // fails below leaves it for the next open, also when this one is then
  // closed, whose flush would otherwise clear it unchecked.
  dbf.hold_mark(true);
  std::string what = dbf.path() + ": the table was not closed by its last writer";
  bool told = false;
  if (dbf.header_count() != dbf.record_count()) {
    what += " (its header counted " + std::to_string(dbf.header_count()) + " records, it holds " +
            std::to_string(dbf.record_count()) + ")";
    told = true;
  }
  // The record count and the end of the file put right before the check,
  // which holds the file against its header.
  if (dbf.writable())
    if (Status s = dbf.flush(); !s) {
      report(s.message());
      return false;
    }
  if (!t->index) {
    // Opened without its index (or it has none): the mark stays for an open
    // that checks the index, when there is one (held above).
    if (!dbf.production_index() && dbf.writable()) {
      dbf.hold_mark(false);  // no tags to check: the records are the whole table
      if (Status s = flush_in_order(t); !s) {
        report(s.message());
        return false;
      }
    }
    if (told) report(what);
    return true;
  }
  Found found;
  int checked = d4check_each(t, &Found::take, &found);
  if (checked != 0) {
    std::string why = checked == D4_FAULT ? found.first : std::string("its index cannot be read");
    if (found.count > 1) why += " (and other faults)";
    if (!dbf.writable()) {
      report(what + "; " + why + "; the files are read-only, so the index cannot be rebuilt");
      return false;
    }
    std::vector<long> added(t->tags.size()), dropped(t->tags.size());
    if (reindex_at_open(t, added.data(), dropped.data()) != 0) {
      report(what + "; " + why + "; rebuilding its index failed");
      return false;
    }
    long in = 0, out = 0;
    for (size_t i = 0; i < added.size(); ++i) {
      in += added[i];
      out += dropped[i];
    }
    what += "; its index disagreed with the records and was rebuilt from them (" + std::to_string(in) +
            " keys added, " + std::to_string(out) + " dropped): " + why;
    told = true;
  }
  t->dbf->hold_mark(false);
  if (t->dbf->writable()) {
    if (Status s = flush_in_order(t); !s) {
      report(s.message());
      return false;
    }
  }
  if (told) report(what);
  return true;
}

}  // namespace dbase
