// catalogue/builder.cc: the database builder. It walks __DFILE by record
// number and, for each data file, gathers its fields (joined with their
// definitions in __FDEF) and its tags in priority order, stopping at the
// first priority the catalogue lacks, then creates the data file beside the
// catalogue tables. The builder owns one DBASE_BLOCK for the walk and, per
// data file, the two lists with their texts, which only d4create sees and
// which are released once the file is created or the walk fails.
// Invariant of a list being gathered: it always ends with an entry whose
// name is null, so that a failure at any step leaves a list that
// free_dbp_items releases exactly.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/console.h"
#include "dos/brk.h"
#include "dos/path.h"

using catalogue::error_line;
using catalogue::trace_line;

namespace {

constexpr int kPriorKeySize = 32;  // "%-8.8s%5d": 8 characters and at most 11 digits

// The DATAPRIOR and INDEX_PRIOR key of a data file and a priority.
void prior_key(char (&key)[kPriorKeySize], const DBASE_BLOCK& dbp, int priority) {
  std::snprintf(key, sizeof key, "%-8.8s%5d", dbp.dfname, priority);
}

// A name read back from __DFILE becomes a path: only letters, digits and _
// may stand before the column's trailing blanks, and at least one must.
bool is_safe_file_name(const char* name) {
  size_t end = std::string(name).find_last_not_of(' ');
  if (end == std::string::npos) return false;
  for (size_t i = 0; i <= end; ++i) {
    char c = name[i];
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Grows `*list` from `count` + 1 entries to `count` + 2, the new last entry
// zeroed; false, with the list unchanged, when there is no memory.
template <typename Entry>
bool grow(Entry** list, size_t count) {
  void* bigger = std::realloc(*list, (count + 2) * sizeof(Entry));
  if (bigger == nullptr) return false;
  *list = static_cast<Entry*>(bigger);
  (*list)[count + 1] = Entry{};
  return true;
}

template <typename Entry>
size_t entries(const Entry* list) {
  size_t n = 0;
  while (list[n].name != nullptr) ++n;
  return n;
}

// The block of one walk: its lists go with it, on every way out.
struct BlockRelease {
  void operator()(DBASE_BLOCK* dbp) const {
    free_dbp_items(dbp);
    delete dbp;
  }
};

// Creates the data file of `dbp` in `path`; false, with the message
// written, when it is not created.
bool create_one(const char* path, DBASE_BLOCK* dbp) {
  std::string file_path = std::string(path) + "\\" + dbp->dfname;
  if (file_path.size() >= static_cast<size_t>(kPathSize) || !is_safe_file_name(dbp->dfname)) {
    error_line("Error creating dbase file: %s\n", file_path.c_str());
    return false;
  }
  trace_line(3, "d4create(%s)\n", file_path.c_str());
  ::mkdir(dos::host_path(path).c_str(), 0777);  // the directory of the catalogue, normally there
  dos::break_point();
  const T4TAG_INFO* tags = dbp->tag_info[0].name != nullptr ? dbp->tag_info : nullptr;
  D4DATA* table = d4create(&codebase, file_path.c_str(), dbp->field_info, tags);
  if (table == nullptr) {
    error_line("Error creating dbase file: %s\n", file_path.c_str());
    return false;
  }
  d4close(table);
  return true;
}

}  // namespace

int16_t create_database(const char* path) {
  trace_line(2, "create_database()\n");
  std::unique_ptr<DBASE_BLOCK, BlockRelease> dbp(new (std::nothrow) DBASE_BLOCK{});
  if (!dbp) {
    error_line("Unable to allocate memory\n");
    return 0;
  }
  bool ok = true;
  for (int32_t recno = 1; read_dfile_dbf(recno, dbp->dfname, nullptr, nullptr) == 1; ++recno) {
    if (!fetch_fields(dbp.get()) || !fetch_indexes(dbp.get()) || !create_one(path, dbp.get())) {
      ok = false;
      break;
    }
    free_dbp_items(dbp.get());
  }
  dbp.reset();
  error_line("Create Proecess completed!\n");
  return ok ? 1 : 0;
}

int16_t fetch_fields(DBASE_BLOCK* dbp) {
  trace_line(3, "fetch_fields()\n");
  if (dbp->field_info != nullptr) {  // a list left by an earlier fetch goes first
    T4TAG_INFO* tags = dbp->tag_info;
    dbp->tag_info = nullptr;
    free_dbp_items(dbp);
    dbp->tag_info = tags;
  }
  auto* list = static_cast<F4FIELD_INFO*>(std::malloc(sizeof(F4FIELD_INFO)));
  if (list == nullptr) {
    error_line("Unable to allocate FIELD memory\n");
    return 0;
  }
  list[0] = F4FIELD_INFO{};
  dbp->field_info = list;
  for (int priority = 1;; ++priority) {
    char key[kPriorKeySize];
    prior_key(key, *dbp, priority);
    if (search_df_dbf("DATAPRIOR", key) != 1) return 1;
    auto* name = static_cast<char*>(std::malloc(kFnameSize));
    if (name == nullptr) {
      error_line("Unable to allocate FIELD NAME memory\n");
      return 0;
    }
    read_df_dbf(-1, nullptr, name, nullptr);
    if (search_def_dbf(name) != 1) {
      error_line("Unknown field name %s in datafile %s\n", name, dbp->dfname);
      std::free(name);
      return 0;
    }
    F4FIELD_INFO field{name, ' ', 0, 0};
    read_def_dbf(-1, nullptr, &field.type, &field.len, &field.dec, nullptr, nullptr);
    size_t count = static_cast<size_t>(priority - 1);
    if (!grow(&dbp->field_info, count)) {
      error_line("Unable to allocate FIELD memory\n");
      std::free(name);
      return 0;
    }
    dbp->field_info[count] = field;
  }
}

int16_t fetch_indexes(DBASE_BLOCK* dbp) {
  trace_line(3, "fetch_indexes()\n");
  if (dbp->tag_info != nullptr) {
    F4FIELD_INFO* fields = dbp->field_info;
    dbp->field_info = nullptr;
    free_dbp_items(dbp);
    dbp->field_info = fields;
  }
  auto* list = static_cast<T4TAG_INFO*>(std::malloc(sizeof(T4TAG_INFO)));
  if (list == nullptr) {
    error_line("Unable to allocate TAG memory\n");
    return 0;
  }
  list[0] = T4TAG_INFO{};
  dbp->tag_info = list;
  for (int priority = 1;; ++priority) {
    char key[kPriorKeySize];
    prior_key(key, *dbp, priority);
    if (search_ifile_dbf("INDEX_PRIOR", key) != 1) return 1;
    auto* name = static_cast<char*>(std::malloc(kInameSize));
    auto* expression = static_cast<char*>(std::malloc(kKeySize));
    if (name == nullptr || expression == nullptr) {
      error_line("Unable to allocate TAG NAME or EXP memory\n");
      std::free(name);
      std::free(expression);
      return 0;
    }
    char unique = 0;
    read_ifile_dbf(-1, nullptr, name, &unique, expression, nullptr, nullptr);
    size_t count = static_cast<size_t>(priority - 1);
    if (!grow(&dbp->tag_info, count)) {
      error_line("Unable to allocate TAG memory\n");
      std::free(name);
      std::free(expression);
      return 0;
    }
    // The byte read is the engine's code: 20 unique, 0 not.
    dbp->tag_info[count] =
        T4TAG_INFO{name, expression, nullptr, static_cast<unsigned char>(unique), 0};
  }
}

void free_dbp_items(DBASE_BLOCK* dbp) {
  if (dbp == nullptr) return;
  if (dbp->field_info != nullptr) {
    for (size_t i = 0, n = entries(dbp->field_info); i < n; ++i)
      std::free(const_cast<char*>(dbp->field_info[i].name));
    std::free(dbp->field_info);
    dbp->field_info = nullptr;
  }
  if (dbp->tag_info != nullptr) {
    for (size_t i = 0, n = entries(dbp->tag_info); i < n; ++i) {
      std::free(const_cast<char*>(dbp->tag_info[i].name));
      std::free(const_cast<char*>(dbp->tag_info[i].expression));
    }
    std::free(dbp->tag_info);
    dbp->tag_info = nullptr;
  }
}
