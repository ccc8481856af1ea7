// zdbf/info.cc: zdbf info TABLE, what a table holds, for a person to read:
// its version, its language driver and code page, its records (and how many
// are deleted), its fields (with a warning for a D, L or M column of an
// unusual width) and its tags, in aligned columns.
#include <cstdio>
#include <string>
#include <vector>

#include "zdbf/commands.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

std::string version_text(int version) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", version & 0xFF);
  switch (version & 0xFF) {
    case 0x03: return std::string(hex) + " (dBASE III PLUS/IV, no memo file)";
    case 0x83: return std::string(hex) + " (dBASE III PLUS, memo file)";
    case 0x8B: return std::string(hex) + " (dBASE IV, memo file)";
    default: return hex;
  }
}

// Rows of cells printed with each column as wide as its widest cell; cells
// of `right` columns are aligned right.
void print_table(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right) {
  std::vector<size_t> width(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  for (const auto& row : rows) {
    std::string line = " ";
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string pad(width[i] - row[i].size(), ' ');
      line += ' ';
      line += right[i] ? pad + row[i] : (i + 1 < row.size() ? row[i] + pad : row[i]);
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int run_info(const std::string& name, const Args& args) {
  if (!args.empty()) return bad_command_line("info: unexpected argument '" + args[0] + "'");
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();

  long deleted = 0;
  int rc = d4top(d);
  while (rc == 0) {
    if (d4deleted(d)) ++deleted;
    rc = d4skip(d, 1);
  }
  if (rc != D4_EOF) return kFailure;

  std::printf("table:    %s\n", name.c_str());
  std::printf("version:  %s\n", version_text(d4version(d)).c_str());
  std::printf("language: %s\n", table->code_page_text().c_str());
  std::printf("records:  %ld (%ld deleted)\n", d4reccount(d), deleted);
  std::printf("fields:   %d\n", d4num_fields(d));
  std::vector<std::vector<std::string>> fields = {{"NAME", "TYPE", "WIDTH", "DEC"}};
  for (int j = 1; j <= d4num_fields(d); ++j) {
    F4FIELD* f = d4field_j(d, j);
    fields.push_back({f4name(f), std::string(1, f4type(f)), std::to_string(f4len(f)),
                      std::to_string(f4decimals(f))});
  }
  print_table(fields, {false, false, true, true});
  // Widths dBASE never gives these types read right here, but some readers
  // refuse the whole file for them.
  for (int j = 1; j <= d4num_fields(d); ++j) {
    F4FIELD* f = d4field_j(d, j);
    const char type = f4type(f);
    const int usual = type == 'D' ? 8 : type == 'L' ? 1 : type == 'M' ? 10 : 0;
    if (usual != 0 && f4len(f) != usual)
      std::printf("warning:  column %s is %c of width %d, not %d: some readers refuse such a table\n",
                  f4name(f), type, f4len(f), usual);
  }
  if (d4num_tags(d) == 0) {
    // An index file the header does not own is named: nothing keeps it.
    if (table->stray_index())
      std::printf("tags:     none (%s beside it is no index of this table: its header says it has none)\n",
                  table->index_file().c_str());
    else
      std::printf("tags:     none\n");
  } else {
    std::printf("tags:     %d in %s\n", d4num_tags(d), table->index_file().c_str());
    std::vector<std::vector<std::string>> tags = {{"NAME", "KEY", "FILTER", "UNIQUE", "ORDER"}};
    for (int j = 1; j <= d4num_tags(d); ++j) {
      TAG4* t = d4tag_j(d, j);
      tags.push_back({t4name(t), t4expr(t), *t4filter(t) ? t4filter(t) : "-",
                      t4unique(t) ? "yes" : "no", t4descending(t) ? "descending" : "ascending"});
    }
    print_table(tags, {false, false, false, false, false});
  }
  return std::fflush(stdout) == 0 && table->close() ? kSuccess : kFailure;
}

}  // namespace zdbf
