// dbase/table/restore.cc: restore_backup (see restore.h). The backup's data
// file and memo file are copied aside under the table's staged names, the
// index is built afresh from the copy's records for the tags the table has
// now that the backup's columns can hold, and the three are switched in as
// one behind the table's record of intent. The backup itself is only read.
#include "dbase/table/restore.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbase/format/dbf.h"
#include "dbase/format/dbt.h"
#include "dbase/index/mdx.h"
#include "dbase/table/company.h"
#include "dbase/table/current_record.h"
#include "dbase/table/data_stamp.h"
#include "dbase/table/guard.h"
#include "dbase/table/rebuild.h"
#include "dbase/table/table.h"
#include "dbase/table/tags.h"
#include "dbase/util/file.h"
#include "dbase/util/report.h"
#include "dbase/util/switch.h"
#include "dos/ascii.h"
#include "dos/path.h"

namespace dbase {
namespace {

constexpr size_t kCopyChunk = 1 << 20;

// Copies `from` to `to` (which must not exist) and flushes it; `patch`
// changes the first chunk (the header) on its way.
Status copy_aside(const std::string& from, const std::string& to,
                  const std::function<void(std::vector<char>&)>& patch) {
  File in, out;
  if (Status s = File::open_read_only(from, &in); !s) return s;
  uint64_t size = 0;
  if (Status s = in.size(&size); !s) return s;
  if (Status s = File::create_new(to, &out); !s) return s;
  std::vector<char> chunk;
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, size - at)));
    if (Status s = in.read_at(at, chunk); !s) return s;
    if (at == 0 && patch) patch(chunk);
    if (Status s = out.write_at(at, chunk); !s) return s;
  }
  if (Status s = out.sync(); !s) return s;
  return out.close();
}

// The tag definitions the table has now: its open index's, or what can
// still be read of its index file when it was opened without it.
std::vector<TagDef> present_tags(D4DATA* t, RestoreResult* out) {
  std::vector<TagDef> defs;
  if (t->index) {
    for (size_t i = 0; i < t->index->tag_count(); ++i) defs.push_back(t->index->tag(i));
    return defs;
  }
  std::optional<std::string> mdx = dos::find_existing(t->name + ".MDX");
  if (!t->dbf->production_index() || !mdx) return defs;
  std::vector<std::string> lost;
  if (!MdxFile::read_definitions(*mdx, &defs, &lost)) return {};
  for (const std::string& l : lost) out->left_out.push_back(l);
  return defs;
}

// Of `present`, the tags whose key and filter the backup's columns hold,
// compiled against them (a key's length follows the backup's widths); the
// others go to out->left_out with the reason.
std::vector<TagDef> tags_for(const std::vector<TagDef>& present, const std::vector<DbfField>& fields,
                             RestoreResult* out) {
  std::vector<TagDef> defs;
  const std::vector<ColumnLayout> columns = layout_of(fields);
  for (const TagDef& d : present) {
    const T4TAG_INFO info[] = {{d.name.c_str(), d.expression.c_str(), d.filter.c_str(),
                                static_cast<int16_t>(d.unique), static_cast<int16_t>(d.descending)},
                               {nullptr, nullptr, nullptr, 0, 0}};
    std::vector<TagDef> one;
    std::vector<CompiledTag> compiled;
    if (Status s = prepare_tags(info, columns, &one, &compiled); !s) {
      out->left_out.push_back(s.message());
      continue;
    }
    defs.push_back(one.front());
    out->tags.push_back(one.front().name);
  }
  return defs;
}

// The header of the restored data file: it has an index exactly when it
// has tags, and a column carries the index flag when it is by itself the
// key of an unfiltered tag, as a create marks it.
void mark_index(std::vector<char>& header, const std::vector<DbfField>& fields,
                const std::vector<TagDef>& defs) {
  header[kDbfIndexFlagOffset] = defs.empty() ? 0 : 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t at = static_cast<size_t>(kDbfHeaderSize + kDbfDescriptorSize * static_cast<int>(i) +
                                          kDbfFieldIndexFlagOffset);
    if (at >= header.size()) return;
    bool flag = false;
    for (const TagDef& d : defs)
      flag = flag || (d.bare_field && d.filter.empty() && dos::ascii_iequal(d.expression, fields[i].name));
    header[at] = flag ? 1 : 0;
  }
}

int restore_into(D4DATA* t, const std::string& dbk, RestoreResult* out) {
  if (!takes_changes(t)) return D4_ERROR;
  // No other writer's change may fall between the files read and the switch.
  ChangeLock lock(t);
  if (lock.result() != 0) return lock.result();

  Status status;
  std::unique_ptr<DbfFile> backup = DbfFile::open(dbk, &status, /*read_only=*/true);
  if (!backup) return failed(status);
  std::optional<std::string> tbk;
  if (backup->needs_memo_file()) {
    tbk = dos::find_existing(t->name + ".TBK");
    if (!tbk) {
      report(dos::host_path(t->name + ".TBK") + ": memo file of the backup missing (" + dbk +
             " has memo columns); nothing changed");
      return D4_ERROR;
    }
    if (!DbtFile::open(*tbk, memo_layout_for(backup->version()), &status, /*read_only=*/true))
      return failed(status);
  }
  out->backup = dbk;
  out->records = static_cast<long>(backup->record_count());
  const std::vector<TagDef> defs = tags_for(present_tags(t, out), backup->fields(), out);

  const std::string dbf_target = t->dbf->path();
  const std::string dbt_target =
      t->dbt ? t->dbt->path() : dos::find_existing(t->name + ".DBT").value_or(dos::path_for_create(t->name + ".DBT"));
  const std::string mdx_target = t->index ? t->index->path()
                                          : dos::find_existing(t->name + ".MDX").value_or(
                                                dos::path_for_create(t->name + ".MDX"));
  StagedFiles staged{intent_path(without_extension(dbf_target)), {}};
  std::vector<Replacement> items;

  const std::string new_dbf = staged_path(dbf_target);
  ::unlink(new_dbf.c_str());  // a stray of an interrupted run: no table uses the name
  staged.paths.push_back(new_dbf);
  if (Status s = copy_aside(dbk, new_dbf, [&](std::vector<char>& h) { mark_index(h, backup->fields(), defs); }); !s)
    return failed(s);
  items.push_back({dbf_target, new_dbf, ""});
  // Once switched in, the restored file must be found held as the table was.
  if (Status s = lock_staged(t, new_dbf); !s) return failed(s);
  if (tbk) {
    const std::string new_dbt = staged_path(dbt_target);
    ::unlink(new_dbt.c_str());
    staged.paths.push_back(new_dbt);
    if (Status s = copy_aside(*tbk, new_dbt, nullptr); !s) return failed(s);
    items.push_back({dbt_target, new_dbt, ""});
  }
  if (!defs.empty()) {
    const std::string new_mdx = staged_path(mdx_target);
    ::unlink(new_mdx.c_str());
    staged.paths.push_back(new_mdx);
    std::unique_ptr<DbfFile> copy = DbfFile::open(new_dbf, &status, /*read_only=*/true);
    if (!copy) return failed(status);
    if (Status s = write_fresh_index(*copy, header_table_name(dbf_target), new_mdx, defs); !s) return failed(s);
    items.push_back({mdx_target, new_mdx, ""});
  }
  if (Status s = commit_switch(staged.intent, items); !s) return failed_switch(t, staged.intent, s);
  staged.paths.clear();
  // Files of the table that the backup has no counterpart of: an index
  // nobody would keep (check names one), a memo file no column points into.
  if (defs.empty()) ::unlink(mdx_target.c_str());
  if (!tbk) ::unlink(dbt_target.c_str());
  return 0;
}

int restore_body(C4CODE* code, const std::string& name, RestoreResult* out) {
  std::optional<std::string> dbk = dos::find_existing(name + ".DBK");
  if (!dbk) {
    report(dos::host_path(name + ".DBK") + ": no backup to restore");
    return D4_ERROR;
  }
  D4DATA* t = d4open(code, name.c_str());
  if (t == nullptr) return D4_ERROR;  // reported by the open
  const int rc = restore_into(t, *dbk, out);
  // After a switch its handles name files no longer the table's: it closes
  // without writing.
  if (rc == 0 || rc == D4_UNFINISHED) t->switch_pending = true;
  d4close(t);
  if (rc != 0) return rc;
  // The new index is in step with the restored records: its stamp says so,
  // so that a later change by another program is noticed. Only a courtesy:
  // an index without one is taken as it is.
  const int16_t auto_open = code->auto_open;
  code->auto_open = 1;
  if (D4DATA* fresh = d4open(code, name.c_str()); fresh != nullptr) {
    (void)stamp_index(fresh);
    d4close(fresh);
  }
  code->auto_open = auto_open;
  return 0;
}

}  // namespace

int restore_backup(C4CODE* code, const std::string& name, RestoreResult* out) {
  if (code == nullptr || out == nullptr) return D4_ERROR;
  *out = RestoreResult{};
  return guard(code, D4_ERROR, [&] { return restore_body(code, name, out); });
}

}  // namespace dbase
