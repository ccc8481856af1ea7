// zdbf/replace.cc: zdbf replace TABLE FIELD=EXPR... [--for EXPR] [--deleted],
// fields of every record a condition selects given the values of dBASE
// expressions of that record, as one batch: every expression is evaluated
// on the record as it was stored, each value is held to its column, and a
// value that does not fit, a key a unique tag holds for another record, a
// failed write or an interrupt rolls the whole change back.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/interrupt.h"
#include "zdbf/progress.h"
#include "zdbf/select.h"
#include "zdbf/table.h"
#include "zdbf/values.h"

namespace zdbf {

namespace {

struct Assignment {
  std::string field_name, text;  // as the user wrote them
  F4FIELD* field = nullptr;
  char type = 0;
  std::unique_ptr<dbase::Expression> expr;
  dbase::Value value;
  std::string shown_value;  // the value as text, for a refusal
};

// The expression's type a column of `type` takes.
dbase::ValueType taken_by(char type) {
  switch (type) {
    case 'N':
    case 'F': return dbase::ValueType::Numeric;
    case 'D': return dbase::ValueType::Date;
    case 'L': return dbase::ValueType::Logical;
    default: return dbase::ValueType::Character;  // C and M
  }
}

const char* value_words(dbase::ValueType t) {
  switch (t) {
    case dbase::ValueType::Character: return "a character value";
    case dbase::ValueType::Numeric: return "a number";
    case dbase::ValueType::Date: return "a date";
    case dbase::ValueType::Logical: return "a logical value";
  }
  return "a value";
}

const char* column_words(char type) {
  switch (type) {
    case 'N': return "numeric";
    case 'F': return "float";
    case 'D': return "date";
    case 'L': return "logical";
    case 'M': return "memo";
    default: return "character";
  }
}

// Writes the evaluated value into the buffer's column: 0 or the refusal.
int assign(Assignment& a) {
  const dbase::Value& v = a.value;
  switch (v.type) {
    case dbase::ValueType::Character: {
      std::string_view text = v.text;
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      a.shown_value.assign(text);
      return put_stored_text(a.field, a.shown_value);  // the expression's bytes are the table's
    }
    case dbase::ValueType::Numeric: {
      char buf[64];
      if (std::isfinite(v.number))
        std::snprintf(buf, sizeof buf, "%.*f", std::max(f4decimals(a.field), 0) + 2, v.number);
      else
        std::snprintf(buf, sizeof buf, "%s", std::isnan(v.number) ? "not a number" : "infinite");
      a.shown_value = buf;
      return f4assign_double(a.field, v.number);  // rounded to the decimals; D4_NO_FIT
    }
    case dbase::ValueType::Date: {
      int y = 0, m = 0, d = 0;
      if (v.date == 0 || !dbase::calendar_date(v.date, &y, &m, &d)) {
        a.shown_value.clear();
        return f4assign_date(a.field, "");
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      a.shown_value = std::string(buf, 4) + "-" + std::string(buf + 4, 2) + "-" + std::string(buf + 6, 2);
      return f4assign_date(a.field, buf);
    }
    case dbase::ValueType::Logical:
      a.shown_value = v.logical ? "T" : "F";
      return f4assign_logical(a.field, v.logical ? 1 : 0);
  }
  return D4_ERROR;
}

std::string records(long n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

}  // namespace

int run_replace(const std::string& name, const Args& args) {
  SelectOptions select;
  std::vector<Assignment> assignments;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    const int took = take_select_option("replace", kTakeFor | kTakeDeleted, args, &i, &select, &error);
    if (took < 0) return bad_command_line(error);
    if (took > 0) continue;
    const size_t eq = args[i].find('=');
    if (args[i].starts_with("--") || eq == std::string::npos || eq == 0)
      return bad_command_line(args[i].starts_with("--") ? "replace: unexpected argument '" + args[i] + "'"
                                                        : "replace: not FIELD=EXPRESSION: " + args[i]);
    Assignment a;
    a.field_name = args[i].substr(0, eq);
    a.text = args[i].substr(eq + 1);
    assignments.push_back(std::move(a));
  }
  if (assignments.empty()) return bad_command_line("replace: no FIELD=EXPRESSION");

  catch_interrupts();
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  const dbase::TextCodec* text = table->text();
  if (text == nullptr) return kFailure;
  std::unique_ptr<Selection> selection = Selection::prepare(name, d, select, *text);
  if (!selection) return kFailure;
  for (Assignment& a : assignments) {
    a.field = find_field(d, a.field_name);
    if (a.field == nullptr) {
      diagnose(name + ": no field " + a.field_name);
      return kFailure;
    }
    for (const Assignment& other : assignments)
      if (&other != &a && other.field == a.field) {
        diagnose(name + ": field " + f4name(a.field) + " is given two values");
        return kFailure;
      }
    a.type = f4type(a.field);
    a.expr = compile_for(name, selection->image(), std::string(f4name(a.field)) + "=...", a.text);
    if (!a.expr) return kFailure;
    if (a.expr->type() != taken_by(a.type)) {
      diagnose(name + ": " + f4name(a.field) + "=" + a.text + ": gives " + value_words(a.expr->type()) +
               ", which " + column_words(a.type) + " field " + f4name(a.field) + " does not hold");
      return kFailure;
    }
  }

  if (const int rc = d4begin(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  // Every value comes from the record as it was stored, before the first
  // assignment changes the buffer.
  auto evaluate = [&] {
    const dbase::RecordView record = selection->image().load();
    for (Assignment& a : assignments) a.expr->evaluate_into(record, &a.value);
  };
  // The unique keys the refused record would have had: the buffer holds the
  // stored record again after a refusal, so its new values are evaluated
  // once more, from the same record, to name the key.
  auto refused_key = [&] {
    std::vector<UniqueKey> keys = unique_keys(d);
    evaluate();
    for (Assignment& a : assignments)
      for (UniqueKey& k : keys)
        if (k.field == a.field) {
          const int len = f4len(a.field);
          if (a.value.type == dbase::ValueType::Character) {
            k.stored = a.value.text;
            k.stored.resize(static_cast<size_t>(len), ' ');
          } else if (a.value.type == dbase::ValueType::Numeric) {
            char buf[400];
            std::snprintf(buf, sizeof buf, "%*.*f", len, f4decimals(a.field), a.value.number);
            k.stored = buf;
          } else if (a.value.type == dbase::ValueType::Date) {
            int y = 0, m = 0, day = 0;
            char buf[16] = "";
            if (dbase::calendar_date(a.value.date, &y, &m, &day)) std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, day);
            k.stored = buf;
          }
        }
    const std::string where = name + " record " + std::to_string(d4recno(d)) + ": ";
    return where + unique_refusal(d, keys, text);  // which moves the table
  };
  Progress progress("replace");
  long replaced = 0;
  constexpr int kRefused = -1000, kStopped = -1001;
  int rc = selection->walk(
      [&] {
        evaluate();
        for (Assignment& a : assignments)
          if (const int refused = assign(a); refused != 0) {
            std::string value = a.shown_value;
            if (a.value.type == dbase::ValueType::Character) text->to_utf8(a.shown_value, &value);
            diagnose(name + " record " + std::to_string(d4recno(d)) + ": field " + f4name(a.field) + ": value " +
                     shown(value) + ": " + refusal(refused, a.type, f4len(a.field), f4decimals(a.field)));
            return kRefused;
          }
        ++replaced;
        return interrupted() ? kStopped : 0;
      },
      &progress);
  progress.finish();
  if (rc == 0) rc = d4flush(d);
  if (rc != 0 || interrupted()) {
    if (rc == D4_UNIQUE) diagnose(refused_key());
    d4rollback(d);
    if (rc == kStopped || interrupted()) {
      diagnose("interrupted: " + name + " is as it was");
      return interrupted_status();
    }
    if (rc != kRefused && rc != D4_UNIQUE) diagnose_failed(name, rc);
    return kFailure;
  }
  if (const int done = replaced == 0 ? d4rollback(d) : d4commit(d); done != 0) {
    diagnose_failed(name, done);
    return kFailure;
  }
  if (!table->close()) return kFailure;
  std::printf("%s replaced\n", records(replaced).c_str());
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
