// zdbf/set.cc: zdbf set TABLE RECNO FIELD=VALUE..., fields of one record
// changed as one batch, with the value rules and messages of import (text
// in UTF-8, written in the table's code page): a value that does not fit,
// or a key a unique tag already holds, changes nothing. Says which fields it
// changed.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/table.h"
#include "zdbf/values.h"

namespace zdbf {

int run_set(const std::string& name, const Args& args) {
  if (args.empty()) return bad_command_line("set: no record number");
  const long recno = parse_recno(args[0]);
  if (recno == 0) return bad_command_line("set: not a record number: " + args[0]);
  if (args.size() == 1) return bad_command_line("set: no FIELD=VALUE");
  std::vector<std::pair<std::string, std::string>> changes;
  for (size_t i = 1; i < args.size(); ++i) {
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0)
      return bad_command_line("set: not FIELD=VALUE: " + args[i]);
    changes.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
  }

  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  const dbase::TextCodec* text = table->text();
  if (text == nullptr) return kFailure;
  std::vector<F4FIELD*> fields;
  for (const auto& [field, value] : changes) {
    F4FIELD* f = find_field(d, field);
    if (f == nullptr) {
      diagnose(name + ": no field " + field);
      return kFailure;
    }
    fields.push_back(f);
  }
  const std::string where = name + " record " + std::to_string(recno);
  // A count the engine could not take (another program's change it could
  // not follow) is no count to hold the record number to.
  const long count = d4reccount(d);
  if (count < 0) {
    diagnose_failed(name, D4_ERROR);
    return kFailure;
  }
  if (recno > count) {
    diagnose(where + ": no such record (the table holds " + std::to_string(count) + ")");
    return kFailure;
  }
  if (const int rc = d4begin(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  if (d4go(d, recno) != 0) {
    d4rollback(d);
    return kFailure;
  }
  // What each column held, to tell which of them the change moved.
  // (A memo's length first: the text m4str hands out lives only until the
  // next call on the table.)
  auto now = [](F4FIELD* f) {
    if (f4type(f) != 'M') return std::string(f4str(f));
    const size_t len = m4len(f);
    return std::string(m4str(f), len);
  };
  std::vector<std::string> before;
  for (F4FIELD* f : fields) before.push_back(now(f));
  for (size_t i = 0; i < fields.size(); ++i) {
    dbase::TextRefusal why;
    if (const int rc = put_value(fields[i], changes[i].second, *text, &why); rc != 0) {
      diagnose(where + ": field " + f4name(fields[i]) + ": value " + shown(changes[i].second) +
               ": " + refusal_of(rc, fields[i], why, *text));
      d4rollback(d);
      return kFailure;
    }
  }
  std::string moved;
  for (size_t i = 0; i < fields.size(); ++i)
    if (now(fields[i]) != before[i] && moved.find(" " + std::string(f4name(fields[i])) + ",") == std::string::npos)
      moved += " " + std::string(f4name(fields[i])) + ",";
  const std::vector<UniqueKey> keys = unique_keys(d);
  if (const int rc = d4flush(d); rc != 0) {
    if (rc == D4_UNIQUE)
      diagnose(where + ": " + unique_refusal(d, keys, text));
    else
      diagnose_failed(name, rc);
    d4rollback(d);
    return kFailure;
  }
  if (const int rc = d4commit(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  if (!table->close()) return kFailure;
  if (moved.empty()) {
    std::printf("%s: unchanged (every value was already so)\n", where.c_str());
  } else {
    moved.pop_back();
    std::printf("%s changed:%s\n", where.c_str(), moved.c_str());
  }
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
