// dbase/table/engine.cc: the C-style facade of dbase/d4.h over the data, memo and
// index files. It finds files through the DOS path layer, owns each D4DATA
// from d4open/d4create to d4close, keeps the C4CODE list of open tables, and
// turns every failed Status into one report line. It also holds the plain
// reads and writes of the record buffer (f4assign, f4assign_char/int/long,
// f4str, f4char, f4int, f4long, m4str, m4assign): the value rules they
// follow are dbase/format/column.h's, the typed and checked assignments are
// in dbase/table/access.cc, and a change reaches the file through
// dbase/table/change.cc's write-back. Every entry point accepts null handles
// and answers them with a failure, never a crash.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbase/table/batch.h"
#include "dbase/format/column.h"
#include "dbase/table/company.h"
#include "dbase/table/current_record.h"
#include "dbase/table/data_stamp.h"
#include "dbase/d4.h"
#include "dbase/format/dbf.h"
#include "dbase/format/dbt.h"
#include "dbase/index/mdx.h"
#include "dbase/table/write_order.h"
#include "dbase/util/file.h"
#include "dbase/util/lock.h"
#include "dbase/util/report.h"
#include "dbase/table/guard.h"
#include "dbase/table/read_view.h"
#include "dbase/table/table.h"
#include "dbase/table/tags.h"
#include "dos/ascii.h"
#include "dos/path.h"

namespace {

using dbase::Status;

// The catalogue hands on names read from blank-padded columns: "TMP\RATES   "
// names the table RATES.
std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A table's production index with its compiled tags, until attached.
struct OpenIndex {
  std::unique_ptr<dbase::MdxFile> file;
  std::vector<dbase::CompiledTag> tags;
};

// Builds the table object around an open data file (and memo file, and
// production index), with a blank record buffer, and puts it at the head of
// the root's list.
D4DATA* attach_table(C4CODE* code, const std::string& name, std::unique_ptr<dbase::DbfFile> dbf,
                     std::unique_ptr<dbase::DbtFile> dbt, OpenIndex index) {
  auto table = std::make_unique<D4DATA>();
  table->code = code;
  table->name = name;
  table->record.assign(static_cast<size_t>(dbf->record_length()), ' ');
  table->fields.resize(dbf->fields().size());
  for (size_t i = 0; i < dbf->fields().size(); ++i) {
    table->fields[i].table = table.get();
    table->fields[i].field = &dbf->fields()[i];
  }
  table->dbf = std::move(dbf);
  table->dbt = std::move(dbt);
  table->index = std::move(index.file);
  table->tags.resize(index.tags.size());
  for (size_t i = 0; i < index.tags.size(); ++i) {
    table->tags[i].table = table.get();
    table->tags[i].index = i;
    table->tags[i].compiled = std::move(index.tags[i]);
  }
  table->next = code->open_tables;
  code->open_tables = table.get();
  dbase::order_writes(table.get());
  return table.release();  // the engine's until d4close
}

// Stores `text` as a new memo of column `f` and points the column at it;
// empty text leaves the column blank, meaning no memo. D4_ERROR, reported,
// when the memo cannot be stored: the column is then blank.
int assign_memo(F4FIELD* f, std::string_view text) {
  D4DATA* t = f->table;
  if (!dbase::takes_changes(t)) return D4_ERROR;
  std::span<char> column = t->column(*f);
  std::fill(column.begin(), column.end(), ' ');
  if (text.empty()) return 0;
  if (!t->dbt) {
    dbase::report(t->dbf->path() + ": column " + f->field->name + " has no memo file");
    return D4_ERROR;
  }
  // The memo file's end is known only while no other writer appends.
  if (int r = dbase::begin_session(t); r != 0) return r;
  // Checked before writing, so that a memo the column could not point at is
  // never written.
  uint32_t block = t->dbt->next_block();
  std::string probe(column.size(), ' ');
  if (!dbase::put_memo_block(probe, block)) {
    dbase::report(t->dbf->path() + ": memo block " + std::to_string(block) +
                  " does not fit column " + f->field->name + " of width " +
                  std::to_string(column.size()));
    return D4_ERROR;
  }
  if (Status s = t->dbt->append(text, &block); !s) {
    dbase::report(s.message());
    return D4_ERROR;
  }
  dbase::put_memo_block(column, block);
  return 0;
}

// A memo in pieces (m4assign_begin, _piece, _end): checked as assign_memo
// checks, written by the memo file as it comes.
static int begin_memo(F4FIELD* f) {
  D4DATA* t = f->table;
  if (f->field->type != 'M') {
    dbase::report(t->dbf->path() + ": column " + f->field->name + " is no memo column");
    return D4_ERROR;
  }
  if (!dbase::takes_changes(t)) return D4_ERROR;
  std::span<char> column = t->column(*f);
  std::fill(column.begin(), column.end(), ' ');
  if (!t->dbt) {
    dbase::report(t->dbf->path() + ": column " + f->field->name + " has no memo file");
    return D4_ERROR;
  }
  if (int r = dbase::begin_session(t); r != 0) return r;
  std::string probe(column.size(), ' ');
  if (!dbase::put_memo_block(probe, t->dbt->next_block())) {
    dbase::report(t->dbf->path() + ": memo block " + std::to_string(t->dbt->next_block()) +
                  " does not fit column " + f->field->name + " of width " + std::to_string(column.size()));
    return D4_ERROR;
  }
  if (Status s = t->dbt->begin_memo(); !s) {
    dbase::report(s.message());
    return D4_ERROR;
  }
  f->memo_in_pieces = true;
  f->piece_bytes = 0;
  return 0;
}

static int add_to_memo(F4FIELD* f, std::string_view piece) {
  D4DATA* t = f->table;
  if (!f->memo_in_pieces || !t->dbt || !t->dbt->memo_open()) {
    f->memo_in_pieces = false;
    dbase::report(t->dbf->path() + ": column " + f->field->name + ": no memo begun");
    return D4_ERROR;
  }
  if (Status s = t->dbt->add_to_memo(piece); !s) {
    f->memo_in_pieces = false;
    dbase::report(s.message());
    return D4_ERROR;
  }
  f->piece_bytes += piece.size();
  return 0;
}

static int end_memo(F4FIELD* f) {
  D4DATA* t = f->table;
  if (!f->memo_in_pieces || !t->dbt || !t->dbt->memo_open()) {
    f->memo_in_pieces = false;
    dbase::report(t->dbf->path() + ": column " + f->field->name + ": no memo begun");
    return D4_ERROR;
  }
  f->memo_in_pieces = false;
  if (f->piece_bytes == 0) {
    t->dbt->drop_memo();
    return 0;
  }
  uint32_t block = 0;
  if (Status s = t->dbt->end_memo(&block); !s) {
    dbase::report(s.message());
    return D4_ERROR;
  }
  dbase::put_memo_block(t->column(*f), block);
  return 0;
}

// Closes every file of a table; false when any of them failed to write.
bool close_files(D4DATA* t) {
  if (t->switch_pending) {
    // Its files are being switched: what it holds must not reach them. The
    // failure was reported by the call that left the switch recorded.
    t->index.reset();
    t->dbt.reset();
    t->dbf.reset();
    return true;
  }
  bool ok = true;
  if (t->dbf) {
    if (Status s = dbase::flush_in_order(t); !s) {
      // What the index holds beyond what reached the data file must not
      // reach the disk: it goes unwritten, and the mark left in the data
      // file has the next open rebuild the index.
      dbase::report(s.message());
      ok = false;
      t->index.reset();
    }
  }
  // Before its files go: a switch made under the lock is told to others.
  dbase::unlock_all(t);
  if (t->dbf) {
    if (Status s = t->dbf->close(); !s) {
      dbase::report(s.message());
      ok = false;
    }
  }
  if (t->dbt) {
    if (Status s = t->dbt->close(); !s) {
      dbase::report(s.message());
      ok = false;
    }
  }
  if (t->index) {
    if (Status s = t->index->close(); !s) {
      dbase::report(s.message());
      ok = false;
    }
  }
  return ok;
}

void unlink_table(D4DATA* t) {
  if (t->code == nullptr) return;
  for (D4DATA** link = &t->code->open_tables; *link != nullptr; link = &(*link)->next) {
    if (*link == t) {
      *link = t->next;
      break;
    }
  }
  t->next = nullptr;
}

// Drops a table an open attached but will not hand out, writing nothing:
// its files close as they are.
void discard_unwritten(D4DATA* table) {
  std::unique_ptr<D4DATA> owner(table);
  unlink_table(table);
}

}  // namespace

void d4init(C4CODE* code) {
  if (code == nullptr) return;
  code->open_error = 1;
  code->go_error = 1;
  code->safety = 1;
  code->auto_open = 1;
  code->unique_error = 0;
  code->lock_wait = 5000;
  code->journal_kib = 8192;
  // A setting for every program on the engine at once (0: every batch
  // copies its table aside, as a comparison of the two ways needs).
  if (const char* kib = std::getenv("ZEMTA_JOURNAL_KIB"); kib != nullptr && *kib != '\0') {
    char* end = nullptr;
    const long v = std::strtol(kib, &end, 10);
    if (end != nullptr && *end == '\0' && v >= 0 && v <= INT32_MAX) code->journal_kib = static_cast<int32_t>(v);
  }
  code->open_tables = nullptr;
  code->progress = nullptr;
  code->progress_context = nullptr;
  code->report = nullptr;
  code->report_context = nullptr;
  code->error_text[0] = '\0';
  code->open_result = 0;
}

// Neither of these can fail, so neither needs the guard: d4error_text must
// not empty the text it answers with.
void code4report_sink(C4CODE* code, D4REPORT sink, void* context) {
  if (code == nullptr) {
    dbase::set_process_sink(sink, context);
    return;
  }
  code->report = sink;
  code->report_context = context;
}

const char* d4error_text(C4CODE* code) { return code == nullptr ? "" : code->error_text; }

// One attempt at opening the table `name`. When it comes upon another
// program's switch (a record of one, or a name that no longer holds the file
// it opened), it drops what it opened, writing and reporting nothing, and
// sets *switching: its files may be a mixture of the old and the new.
// What an open whose repair failed answers: read-only files are reported as
// such; on files it may write, what failed was a write, or the wait for the
// lock.
static int failed_repair(const D4DATA* table) {
  const bool writable = table->dbf->writable() && (!table->index || table->index->writable());
  return table->repair_result == D4_BUSY ? D4_BUSY : writable ? D4_UNFINISHED : D4_ERROR;
}

namespace {

enum class Holder { None, Gone, Busy };

// Whether another program holds the lock of the table whose data file is
// `path`, and if so, waits up to the root's wait for it to let go: None
// when nobody held it, Gone when the holder let go, Busy when it still
// holds the table.
Holder wait_for_holder(C4CODE* code, const std::string& path) {
  dbase::File file;
  if (!dbase::File::open_existing(path, &file)) return Holder::None;
  auto held = [&] { return dbase::lock_busy(file.descriptor(), dbase::kHeaderLock, dbase::LockKind::Shared); };
  if (!held()) return Holder::None;
  const auto deadline = dbase::wait_deadline(code);
  while (held() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return held() ? Holder::Busy : Holder::Gone;
}

}  // namespace

D4DATA* open_once(C4CODE* code, const std::string& name, bool* switching) {
  *switching = false;
  // A backup (NAME.DBK, its memo file NAME.TBK) opens for reading alone and
  // without an index: the restructure that made it dropped the old one.
  const bool backup = dbase::is_backup_name(name);
  const std::string base = backup ? name.substr(0, name.size() - 4) : name;
  const std::string data_name = backup ? name : name + ".DBF";
  const std::string memo_name = base + (backup ? ".TBK" : ".DBT");
  if (!dbase::recover_table(code, base)) return nullptr;
  std::optional<std::string> dbf_path = dos::find_existing(data_name);
  if (!dbf_path) {
    if (code->open_error) dbase::report(dos::host_path(data_name) + ": no such data file");
    return nullptr;
  }
  Status status;
  std::unique_ptr<dbase::DbfFile> dbf;
  // A data file that fails to open while another program holds the table
  // (a writer at work in place: its header may count records it has not
  // written yet) is read again once the holder is done; so is one whose
  // holder was done by the time it was asked.
  for (int tries = 0; !dbf; ++tries) {
    dbf = dbase::DbfFile::open(*dbf_path, &status, backup);
    if (dbf) break;
    switch (wait_for_holder(code, *dbf_path)) {
      case Holder::Gone:
        *switching = true;
        return nullptr;
      case Holder::Busy:
        dbase::report(*dbf_path + ": in use by another program");
        code->open_result = D4_BUSY;
        return nullptr;
      case Holder::None:
        break;
    }
    if (tries > 0) {
      dbase::report(status.message());
      return nullptr;
    }
  }
  std::unique_ptr<dbase::DbtFile> dbt;
  OpenIndex index;
  // Whether the files were read in the middle of another program's switch:
  // a data file of one state with the memo file or index of the other can
  // fail to open together though every file is whole.
  const std::string intent = dbase::intent_path(dbase::without_extension(*dbf_path));
  auto in_switch = [&] {
    return dbase::switch_recorded(intent) || !dbf->file().still_named() || (dbt && !dbt->file().still_named()) ||
           (index.file && !index.file->file().still_named());
  };
  // A memo file or index that fails to open while a writer of ours is at
  // work on the table in place (a batch written through its journal), or
  // after one came and went since the header was read, may have been read
  // half way through its change: such an open waits for the writer and goes
  // round, its reports dropped, as it does in a switch. Any other failure
  // is the files' own.
  dbase::HeldReports held;
  auto failed = [&]() -> D4DATA* {
    if (!dbase::writer_at_work(*dbf) && dbf->look().counter == dbf->counter() && !in_switch()) {
      held.pass();
      return nullptr;  // the files close unwritten
    }
    if (dbase::wait_for_writer(*dbf, dbase::wait_deadline(code))) {
      held.drop();
      dbase::report(*dbf_path + ": in use by another program");
      code->open_result = D4_BUSY;
      return nullptr;
    }
    *switching = true;
    return nullptr;
  };
  if (dbf->needs_memo_file()) {
    std::optional<std::string> dbt_path = dos::find_existing(memo_name);
    if (!dbt_path) {
      dbase::report(dos::host_path(memo_name) + ": memo file missing (" + *dbf_path +
                    " has memo columns)");
      return failed();
    }
    dbt = dbase::DbtFile::open(*dbt_path, dbase::memo_layout_for(dbf->version()), &status, backup);
    if (!dbt) {
      dbase::report(status.message());
      return failed();
    }
  }
  if (dbf->production_index() && code->auto_open && !backup) {
    std::optional<std::string> mdx_path = dos::find_existing(name + ".MDX");
    if (!mdx_path) {
      dbase::report(dos::host_path(name + ".MDX") + ": production index missing (" + *dbf_path +
                    " says it has one)");
      return failed();
    }
    index.file = dbase::MdxFile::open(*mdx_path, &status);
    if (!index.file) {
      dbase::report(status.message());
      return failed();
    }
    if (Status s = dbase::compile_tags(*index.file, *mdx_path, dbase::layout_of(dbf->fields()),
                                       &index.tags);
        !s) {
      dbase::report(s.message());
      return failed();
    }
  }
  if (in_switch()) {
    *switching = true;
    return nullptr;  // the files close unwritten
  }
  held.pass();
  D4DATA* table = attach_table(code, name, std::move(dbf), std::move(dbt), std::move(index));
  table->backup = backup;
  dbase::DbfFile& data = *table->dbf;
  // The mark of a writer of ours still at work (it holds the table's lock):
  // what was read may be half of its change. Its end sends the open round.
  if (data.opened_unclean() && dbase::writer_at_work(data)) {
    const bool busy = dbase::wait_for_writer(data, dbase::wait_deadline(table));
    discard_unwritten(table);
    if (busy) {
      dbase::report(*dbf_path + ": in use by another program");
      code->open_result = D4_BUSY;
      return nullptr;
    }
    *switching = true;
    return nullptr;
  }
  // The mark of a writer that stopped: its repair writes, under the table's
  // lock; a writer that came between meanwhile sends the open round. (A
  // data file another program changed is rebuilt by a rebuild, which takes
  // the lock itself.)
  const bool repairs = data.writable() && data.opened_unclean();
  if (repairs) {
    dbase::File lock_file;
    dbase::HeldLock lock;
    if (const int held = dbase::hold_named(code, *dbf_path, dbase::LockKind::Exclusive, &lock_file, &lock);
        held != 0) {
      discard_unwritten(table);
      code->open_result = static_cast<int16_t>(held == D4_BUSY ? D4_BUSY : D4_UNFINISHED);
      return nullptr;
    }
    const dbase::DbfFile::View now = data.look();
    if (!data.file().still_named() || now.counter != data.counter() || now.marked != data.opened_unclean()) {
      discard_unwritten(table);
      *switching = true;
      return nullptr;
    }
    dbase::adopt_change_lock(table, std::move(lock_file), std::move(lock));
    const bool settled = dbase::settle_unclean(table) && dbase::settle_foreign(table);
    dbase::unlock_after_change(table);
    if (!settled) {
      code->open_result = static_cast<int16_t>(failed_repair(table));
      d4close(table);
      return nullptr;
    }
  } else {
    // Read without a lock: whole only when no writer of ours came between
    // (its reports are dropped then, and the open goes round).
    dbase::HeldReports held;
    const bool settled = dbase::settle_unclean(table) && dbase::settle_foreign(table);
    // (A rebuild of the settling may have put the table on new opens of its
    // files: `data` is not asked again.) A settling that failed because a
    // switch of another program replaced the files meanwhile goes round as
    // well: the new files are the table now.
    if (!table->dbf || !table->dbf->current() ||
        (!settled && (!table->dbf->file().still_named() || dbase::switch_recorded(intent)))) {
      discard_unwritten(table);
      *switching = true;
      return nullptr;
    }
    held.pass();
    if (!settled) {
      code->open_result = static_cast<int16_t>(failed_repair(table));
      d4close(table);
      return nullptr;
    }
  }
  dbase::remember_files(table);
  return table;
}

static D4DATA* d4open_body(C4CODE* code, const char* path) {
  if (code == nullptr) return nullptr;
  code->open_result = D4_ERROR;  // until the open succeeds or says otherwise
  const std::string name = trimmed(path);
  // An open in the middle of another program's switch goes round: the next
  // attempt waits for the switch (recover_table takes the table's lock).
  // Switches that keep coming are waited out up to the root's wait, as a
  // held lock is.
  const auto deadline = dbase::wait_deadline(code);
  for (int attempt = 0;; ++attempt) {
    bool switching = false;
    D4DATA* table = open_once(code, name, &switching);
    if (!switching) {
      if (table != nullptr) code->open_result = 0;
      return table;
    }
    if (attempt >= 16 && std::chrono::steady_clock::now() >= deadline) break;
    if (attempt >= 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  dbase::report(dos::host_path(name + ".DBF") + ": in use by another program");
  code->open_result = D4_BUSY;
  return nullptr;
}

namespace {

// What a create will write, worked out and checked before any file is
// touched: the columns, the tags, the files and which existing ones it would
// replace.
struct CreatePlan {
  std::string name;  // the DOS path, trimmed
  std::vector<dbase::DbfField> fields;
  std::vector<dbase::TagDef> tag_defs;
  std::vector<dbase::CompiledTag> compiled;
  bool has_memo = false;
  uint8_t language = dbase::kDbfLanguageUs437;  // header byte 29
  std::string dbf_path, dbt_path, mdx_path;  // "" for a file the table does not have
  std::vector<std::string> replaced;         // existing files, when safety is off
};

// Fields, tags, the columns' index flags and the safety rule. Reports why a
// create cannot go ahead; writes nothing.
bool plan_create(C4CODE* code, const char* path, const F4FIELD_INFO* field_info, const T4TAG_INFO* tag_info,
                 CreatePlan* plan) {
  plan->name = trimmed(path);
  const std::string& name = plan->name;
  plan->dbf_path = dos::path_for_create(name + ".DBF");
  std::vector<dbase::FieldRequest> requests;
  for (const F4FIELD_INFO* f = field_info; f != nullptr && f->name != nullptr; ++f)
    requests.push_back(dbase::FieldRequest{f->name, f->type, f->len, f->dec});
  if (Status s = dbase::make_fields(requests, &plan->fields); !s) {
    dbase::report(plan->dbf_path + ": cannot create: " + s.message());
    return false;
  }
  plan->has_memo = std::any_of(plan->fields.begin(), plan->fields.end(),
                               [](const dbase::DbfField& f) { return f.type == 'M'; });

  // Tags are checked against the new columns before any file is written.
  if (Status s = dbase::prepare_tags(tag_info, dbase::layout_of(plan->fields), &plan->tag_defs, &plan->compiled); !s) {
    dbase::report(plan->dbf_path + ": cannot create: " + s.message());
    return false;
  }
  // A column that is on its own the whole key of an unfiltered tag carries
  // the descriptor's index flag, as dBASE marks "indexed" columns.
  for (const dbase::TagDef& def : plan->tag_defs)
    for (dbase::DbfField& f : plan->fields)
      if (def.bare_field && def.filter.empty() && dos::ascii_iequal(f.name, def.expression)) f.index_flag = true;
  if (plan->has_memo) plan->dbt_path = dos::path_for_create(name + ".DBT");
  if (!plan->tag_defs.empty()) plan->mdx_path = dos::path_for_create(name + ".MDX");

  // Every file the create would write, whatever the case of an existing one.
  const std::pair<const char*, const std::string*> files[] = {
      {".DBF", &plan->dbf_path}, {".DBT", &plan->dbt_path}, {".MDX", &plan->mdx_path}};
  for (const auto& [ext, planned] : files) {
    if (planned->empty()) continue;
    if (std::optional<std::string> found = dos::find_existing(name + ext)) {
      if (code->safety) {
        dbase::report(*found + ": exists, and a create never replaces a file");
        return false;
      }
      plan->replaced.push_back(*found);
    }
  }
  return true;
}

// A failure on a staged file, told under the name the user knows.
std::string as_target(std::string message, const std::string& staged, const std::string& target) {
  if (size_t at = message.find(staged); at != std::string::npos) message.replace(at, staged.size(), target);
  return message;
}

// Writes the planned files under their staged names, then moves them in:
// the memo file and the index first, the data file last, each without
// replacing anything, so that a table never stands under its real name half
// made. Whatever fails, the guard removes every file the create made.
D4DATA* build_table(C4CODE* code, CreatePlan plan) {
  dbase::NewFiles made;
  Status status;
  std::string staged_dbf = dbase::staged_path(plan.dbf_path);
  bool has_tags = !plan.tag_defs.empty();
  std::unique_ptr<dbase::DbfFile> dbf =
      dbase::DbfFile::create(staged_dbf, std::move(plan.fields), has_tags, &status, &made, plan.language);
  if (!dbf) {
    dbase::report(as_target(status.message(), staged_dbf, plan.dbf_path));
    return nullptr;
  }
  std::unique_ptr<dbase::DbtFile> dbt;
  if (plan.has_memo) {
    std::string staged = dbase::staged_path(plan.dbt_path);
    dbt = dbase::DbtFile::create(staged, dbase::header_table_name(plan.dbf_path), &status, &made);
    if (!dbt) {
      dbase::report(as_target(status.message(), staged, plan.dbt_path));
      return nullptr;
    }
  }
  OpenIndex index;
  if (has_tags) {
    std::string staged = dbase::staged_path(plan.mdx_path);
    index.file = dbase::MdxFile::create(staged, dbase::header_table_name(plan.dbf_path), plan.tag_defs,
                                        &status, &made);
    if (!index.file) {
      dbase::report(as_target(status.message(), staged, plan.mdx_path));
      return nullptr;
    }
    index.tags = std::move(plan.compiled);
  }
  // Only a create that got this far replaces anything.
  for (const std::string& old : plan.replaced) {
    if (::unlink(old.c_str()) != 0) {
      dbase::report(old + ": cannot replace: " + std::strerror(errno));
      return nullptr;
    }
  }
  auto move_in = [&](auto& file, const std::string& target) {
    std::string from = file->path();
    Status s = file->move_to(target);
    if (s) made.renamed(from, target);
    else dbase::report(s.message());
    return s.ok();
  };
  if ((dbt && !move_in(dbt, plan.dbt_path)) || (index.file && !move_in(index.file, plan.mdx_path)) ||
      !move_in(dbf, plan.dbf_path))
    return nullptr;
  made.keep();
  D4DATA* table = attach_table(code, plan.name, std::move(dbf), std::move(dbt), std::move(index));
  // Without the stamp (a failed write of it) the index is taken as it is:
  // nothing is lost.
  (void)dbase::stamp_index(table);
  return table;
}

}  // namespace

static D4DATA* d4create_body(C4CODE* code, const char* path, const F4FIELD_INFO* field_info,
                 const T4TAG_INFO* tag_info, int language) {
  if (code == nullptr) return nullptr;
  if (language < 0 || language > 0xFF) {
    dbase::report(dos::path_for_create(trimmed(path) + ".DBF") + ": cannot create: language driver " +
                  std::to_string(language) + " is no byte");
    return nullptr;
  }
  // Staged files of a create that was killed go first.
  if (!dbase::recover_table(code, trimmed(path))) return nullptr;
  CreatePlan plan;
  plan.language = static_cast<uint8_t>(language);
  if (!plan_create(code, path, field_info, tag_info, &plan)) return nullptr;
  return build_table(code, std::move(plan));
}

static int d4close_body(D4DATA* table) {
  if (table == nullptr) return 0;
  std::unique_ptr<D4DATA> owner(table);
  unlink_table(table);
  // A change of the current record reaches the files it stands on; a
  // batch not committed is then dropped with it.
  bool written = dbase::write_back(table) == 0;
  bool ok = dbase::discard_batch(table, false);
  return close_files(table) && ok && written ? 0 : -1;
}

static int d4close_all_body(C4CODE* code) {
  if (code == nullptr) return 0;
  int result = 0;
  while (code->open_tables != nullptr)
    if (d4close(code->open_tables) < 0) result = -1;
  return result;
}

static F4FIELD* d4field_body(D4DATA* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  std::string wanted = trimmed(name);
  for (F4FIELD& f : table->fields) {
    if (dos::ascii_iequal(f.field->name, wanted)) return &f;
  }
  return nullptr;
}

static TAG4* d4tag_body(D4DATA* table, const char* name) {
  if (table == nullptr || name == nullptr || !table->index) return nullptr;
  int slot = table->index->find_tag(trimmed(name));
  return slot < 0 ? nullptr : &table->tags[static_cast<size_t>(slot)];
}

static int f4assign_body(F4FIELD* field, const char* text) {
  if (field == nullptr) return D4_ERROR;
  std::string_view value = text != nullptr ? text : "";
  std::span<char> column = field->table->column(*field);
  switch (field->field->type) {
    case 'N':
    case 'F':
      dbase::put_number(column, field->field->dec, value);
      break;
    case 'L':
      dbase::put_text(column, value.substr(0, 1));
      break;
    case 'M':
      return assign_memo(field, value);
    default:  // C and D: the text as it stands
      dbase::put_text(column, value);
      break;
  }
  return 0;
}

// The byte as the column's first byte, blanks after it; in a memo column, a
// memo of that one byte.
static int f4assign_char_body(F4FIELD* field, int c) {
  if (field == nullptr) return D4_ERROR;
  char byte = static_cast<char>(c);
  if (field->field->type == 'M') return assign_memo(field, std::string_view(&byte, 1));
  dbase::put_text(field->table->column(*field), std::string_view(&byte, 1));
  return 0;
}

// Numbers by the number rule; in any other column, the decimal text as
// f4assign would store it.
static int f4assign_long_body(F4FIELD* field, long value) {
  if (field == nullptr) return D4_ERROR;
  if (dbase::is_numeric_type(field->field->type)) {
    dbase::put_integer(field->table->column(*field), field->field->dec, value);
    return 0;
  }
  return f4assign(field, std::to_string(value).c_str());
}

int f4assign_int(F4FIELD* field, int value) {
  return dbase::guard(field, D4_ERROR, [&] { return f4assign_long(field, value); });
}

static const char* f4str_body(F4FIELD* field) {
  if (field == nullptr) return "";
  std::span<char> column = field->table->column(*field);
  field->text.assign(column.begin(), column.end());
  return field->text.c_str();
}

static int f4char_body(F4FIELD* field) {
  if (field == nullptr) return 0;
  return static_cast<unsigned char>(field->table->column(*field)[0]);
}

static long f4long_body(F4FIELD* field) {
  if (field == nullptr) return 0;
  return dbase::read_integer(field->table->column(*field));
}

static int f4int_body(F4FIELD* field) {
  long value = f4long(field);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// A column that is not a memo column has no memo: "".
static const char* m4str_body(F4FIELD* field) {
  if (field == nullptr) return "";
  D4DATA* t = field->table;
  uint32_t block = 0;
  bool pointer_read = false;
  std::span<char> column;
  if (field->field->type == 'M' && t->dbt) {
    column = t->column(*field);
    pointer_read = dbase::read_memo_block(column, &block);
    if (pointer_read && block != 0 && block == field->memo_block &&
        field->memo_file == t->dbt->serial())
      return field->memo.c_str();
  }
  field->memo.clear();
  field->memo_block = 0;
  if (field->field->type != 'M' || !t->dbt) return "";
  if (!pointer_read) {
    dbase::report(t->dbf->path() + ": record " + std::to_string(t->recno) + ", column " +
                  field->field->name + ": memo pointer \"" +
                  dbase::shown(std::string_view(column.data(), column.size())) +
                  "\" is not a block number");
    return "";
  }
  if (block == 0) return "";
  if (Status s = t->dbt->read(block, &field->memo); !s) {
    dbase::report(s.message());
    field->memo.clear();
    return "";
  }
  field->memo_file = t->dbt->serial();
  field->memo_block = block;
  return field->memo.c_str();
}

// The part of the current record's memo from `offset` on that fits `out`
// (*got bytes) and the memo's whole length: from the memo m4str holds
// when it holds this one, else from the file. false, reported, when the
// memo cannot be read; a blank column is a memo of no bytes.
static bool memo_part(F4FIELD* field, size_t offset, std::span<char> out, size_t* got, uint64_t* length) {
  *got = 0;
  *length = 0;
  D4DATA* t = field->table;
  if (field->field->type != 'M' || !t->dbt) return true;
  std::span<char> column = t->column(*field);
  uint32_t block = 0;
  if (!dbase::read_memo_block(column, &block)) {
    m4str_body(field);  // reports the pointer that is no block number
    return false;
  }
  if (block == 0) return true;
  if (block == field->memo_block && field->memo_file == t->dbt->serial()) {
    *length = field->memo.size();
    if (offset < field->memo.size()) {
      *got = std::min(out.size(), field->memo.size() - offset);
      std::copy_n(field->memo.data() + offset, *got, out.data());
    }
    return true;
  }
  if (Status s = t->dbt->read_part(block, offset, out, got, length); !s) {
    dbase::report(s.message());
    return false;
  }
  return true;
}

static size_t m4len_body(F4FIELD* field) {
  if (field == nullptr) return 0;
  // The length comes with the memo's first bytes: a small memo is then
  // whole, and kept as m4str keeps it, so that m4str after m4len reads
  // nothing more.
  char first[1016];
  size_t got = 0;
  uint64_t length = 0;
  if (!memo_part(field, 0, first, &got, &length)) return 0;
  uint32_t block = 0;
  if (got == length && length > 0 && field->table->dbt &&
      dbase::read_memo_block(field->table->column(*field), &block) &&
      (block != field->memo_block || field->memo_file != field->table->dbt->serial())) {
    field->memo.assign(first, got);
    field->memo_block = block;
    field->memo_file = field->table->dbt->serial();
  }
  return static_cast<size_t>(length);
}

static long m4read_body(F4FIELD* field, size_t offset, char* out, size_t len) {
  if (field == nullptr || (out == nullptr && len > 0)) return -1;
  size_t got = 0;
  uint64_t length = 0;
  len = std::min<size_t>(len, LONG_MAX);
  return memo_part(field, offset, std::span<char>(out, len), &got, &length) ? static_cast<long>(got) : -1;
}

static int m4assign_n_body(F4FIELD* field, const char* text, size_t len) {
  if (field == nullptr) return D4_ERROR;
  std::string_view value = text != nullptr ? std::string_view(text, len) : std::string_view();
  if (field->field->type != 'M') {
    dbase::put_text(field->table->column(*field), value);
    return 0;
  }
  return assign_memo(field, value);
}

static int m4assign_body(F4FIELD* field, const char* text) {
  return m4assign_n(field, text, text != nullptr ? std::strlen(text) : 0);
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h).
int d4open_result(C4CODE* code) { return code == nullptr ? static_cast<int>(D4_ERROR) : code->open_result; }

D4DATA* d4open(C4CODE* code, const char* path) {
  return dbase::guard(code, nullptr, [&] { return d4open_body(code, path); });
}
D4DATA* d4create(C4CODE* code, const char* path, const F4FIELD_INFO* field_info,
                 const T4TAG_INFO* tag_info) {
  return dbase::guard(code, nullptr, [&] {
    return d4create_body(code, path, field_info, tag_info, dbase::kDbfLanguageUs437);
  });
}
D4DATA* d4create_language(C4CODE* code, const char* path, const F4FIELD_INFO* field_info,
                          const T4TAG_INFO* tag_info, int language) {
  return dbase::guard(code, nullptr, [&] { return d4create_body(code, path, field_info, tag_info, language); });
}
int d4close(D4DATA* table) {
  return dbase::guard(table, D4_ERROR, [&] { return d4close_body(table); });
}
int d4close_all(C4CODE* code) {
  return dbase::guard(code, D4_ERROR, [&] { return d4close_all_body(code); });
}
F4FIELD* d4field(D4DATA* table, const char* name) {
  return dbase::guard(table, nullptr, [&] { return d4field_body(table, name); });
}
TAG4* d4tag(D4DATA* table, const char* name) {
  return dbase::guard(table, nullptr, [&] { return d4tag_body(table, name); });
}
int f4assign(F4FIELD* field, const char* text) {
  return dbase::guard(field, D4_ERROR, [&] { return f4assign_body(field, text); });
}
int f4assign_char(F4FIELD* field, int c) {
  return dbase::guard(field, D4_ERROR, [&] { return f4assign_char_body(field, c); });
}
int f4assign_long(F4FIELD* field, long value) {
  return dbase::guard(field, D4_ERROR, [&] { return f4assign_long_body(field, value); });
}
const char* f4str(F4FIELD* field) {
  return dbase::guard(field, "", [&] { return f4str_body(field); });
}
int f4char(F4FIELD* field) {
  return dbase::guard(field, 0, [&] { return f4char_body(field); });
}
long f4long(F4FIELD* field) {
  return dbase::guard(field, 0L, [&] { return f4long_body(field); });
}
int f4int(F4FIELD* field) {
  return dbase::guard(field, 0, [&] { return f4int_body(field); });
}
size_t m4len(F4FIELD* field) {
  return dbase::guard(field, size_t{0}, [&] {
    if (field != nullptr && dbase::see_current(field->table) != 0) return size_t{0};
    return m4len_body(field);
  });
}
long m4read(F4FIELD* field, size_t offset, char* out, size_t len) {
  return dbase::guard(field, -1L, [&] {
    if (field != nullptr && dbase::see_current(field->table) != 0) return -1L;
    return m4read_body(field, offset, out, len);
  });
}
const char* m4str(F4FIELD* field) {
  return dbase::guard(field, "", [&] {
    // The memo the record names now: another program's change may have put
    // the record's memo elsewhere.
    if (field != nullptr && dbase::see_current(field->table) != 0) return "";
    return m4str_body(field);
  });
}
int m4assign_n(F4FIELD* field, const char* text, size_t len) {
  return dbase::guard(field, D4_ERROR, [&] { return m4assign_n_body(field, text, len); });
}
int m4assign(F4FIELD* field, const char* text) {
  return dbase::guard(field, D4_ERROR, [&] { return m4assign_body(field, text); });
}
int m4assign_begin(F4FIELD* field) {
  return dbase::guard(field, D4_ERROR, [&]() -> int { return field == nullptr ? D4_ERROR : begin_memo(field); });
}
int m4assign_piece(F4FIELD* field, const char* bytes, size_t len) {
  return dbase::guard(field, D4_ERROR, [&]() -> int {
    if (field == nullptr || (bytes == nullptr && len > 0)) return D4_ERROR;
    return add_to_memo(field, std::string_view(bytes, len));
  });
}
int m4assign_end(F4FIELD* field) {
  return dbase::guard(field, D4_ERROR, [&]() -> int { return field == nullptr ? D4_ERROR : end_memo(field); });
}
