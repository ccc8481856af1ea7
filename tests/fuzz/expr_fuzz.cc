// tests/fuzz/expr_fuzz.cc: libFuzzer target for the expression compiler and
// evaluator. The input's first line is compiled against a fixed set of
// columns; what follows it is the record it is evaluated against (cut or
// blank-padded to the record's length). Tag expressions come from index
// files as well as from programs, so any text must compile or fail cleanly,
// and any record must evaluate within its bounds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/expr/expr.h"

namespace {

const std::vector<dbase::ColumnLayout>& columns() {
  static const std::vector<dbase::ColumnLayout> layout = {
      {"NAME", 'C', 12, 0, 1},  {"CODE", 'C', 6, 0, 13}, {"AMOUNT", 'N', 10, 2, 19},
      {"QTY", 'F', 5, 0, 29},   {"BORN", 'D', 8, 0, 34}, {"OK", 'L', 1, 0, 42},
  };
  return layout;
}

constexpr size_t kRecordLength = 43;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view text = input.substr(0, newline);
  std::string record(kRecordLength, ' ');
  if (newline != std::string_view::npos)
    record.replace(0, std::min(kRecordLength, size - newline - 1),
                   input.substr(newline + 1, kRecordLength));

  std::string error;
  auto expr = dbase::Expression::compile(text, columns(), &error);
  if (!expr) return 0;
  dbase::Value value;
  for (long recno : {1L, 0L, 2147483647L}) {
    expr->evaluate_into(dbase::RecordView{record, recno}, &value);
    if (expr->type() == dbase::ValueType::Character &&
        value.text.size() != static_cast<size_t>(expr->length()))
      __builtin_trap();  // a key must always have the key's length
  }
  return 0;
}
