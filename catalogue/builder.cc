// catalogue/builder.cc: the database builder. It walks __DFILE by record
// number and, for each data file, gathers its fields (joined with their
// definitions in __FDEF) and its tags in priority order, stopping at the
// first priority the catalogue lacks, then creates the data file beside the
// catalogue tables. The builder owns one DBASE_BLOCK for the walk and, per
// data file, the two lists with their texts, which only d4create sees and
// which are released once the file is created or the walk fails.
// Every catalogue read and console write may be a Ctrl-Break safe point that
// leaves by an exception, so a fetch gathers into storage its own frame owns
// and builds the block's list from it only at the end, in steps that reach no
// safe point: at any break, a text belongs to the gathering or to its list.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "dos/brk.h"
#include "dos/path.h"


namespace {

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

// The number of entries before the terminating one.
template <typename Entry>
size_t entries(const Entry* list) {
  size_t n = 0;
  while (list[n].name != nullptr) ++n;
  return n;
}

// A heap copy of the text, of `size` bytes; null when there is no memory.
char* heap_text(const char* text, size_t size) {
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::snprintf(copy, size, "%s", text);
  return copy;
}

// One field or tag as read from the catalogue, held by the gathering.
struct GatheredField {
  char name[kFnameSize];
  char type;
  int16_t len, dec;
};
struct GatheredTag {
  char name[kInameSize];
  char expression[kKeySize];
  char unique;
};

void release_fields(DBASE_BLOCK* dbp) {
  if (dbp->field_info == nullptr) return;
  for (size_t i = 0, n = entries(dbp->field_info); i < n; ++i)
    std::free(const_cast<char*>(dbp->field_info[i].name));
  std::free(dbp->field_info);
  dbp->field_info = nullptr;
}

void release_tags(DBASE_BLOCK* dbp) {
  if (dbp->tag_info == nullptr) return;
  for (size_t i = 0, n = entries(dbp->tag_info); i < n; ++i) {
    std::free(const_cast<char*>(dbp->tag_info[i].name));
    std::free(const_cast<char*>(dbp->tag_info[i].expression));
  }
  std::free(dbp->tag_info);
  dbp->tag_info = nullptr;
}

// The walk both fetches make, over the priorities 1, 2, 3 ... of the data
// file: `read(priority, &entry)` is 1 when it found and read the entry, 0
// when the catalogue holds no such priority (the walk's end), -1 when it
// failed with its message written. The gathering is its own storage, in the
// caller's frame: a break at any of the reads' safe points leaves nothing
// behind. False on a failure, with the message written.
template <typename Gathered, typename Read>
bool gather(std::vector<Gathered>& gathered, const char* no_memory, Read read) {
  try {
    gathered.reserve(1);  // room for the first entry before the catalogue is read
    for (int priority = 1;; ++priority) {
      Gathered entry{};
      int found = read(priority, &entry);
      if (found == 0) return true;
      if (found < 0) return false;
      gathered.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    err_line("%s", no_memory);
    return false;
  }
}

// Builds the engine's list `*list` from the gathering; `make(gathered,
// &entry)` makes one entry's texts, false with its message written when
// there is no memory. The list is attached before its first text is made and
// each entry joins it whole, so that it stays a terminated list its release
// frees exactly, whatever fails. No step reaches a safe point but the
// messages.
template <typename Entry, typename Gathered, typename Make>
bool build_list(Entry** list, const std::vector<Gathered>& gathered, const char* no_memory,
                Make make) {
  *list = static_cast<Entry*>(std::calloc(gathered.size() + 1, sizeof(Entry)));
  if (*list == nullptr) {
    err_line("%s", no_memory);
    return false;
  }
  for (size_t i = 0; i < gathered.size(); ++i)
    if (!make(gathered[i], &(*list)[i])) return false;
  return true;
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
    err_line("Error creating dbase file: %s\n", file_path.c_str());
    return false;
  }
  trace_line(3, "d4create(%s)\n", file_path.c_str());
  ::mkdir(dos::host_path(path).c_str(), 0777);  // the directory of the catalogue, normally there
  dos::break_point();
  const T4TAG_INFO* tags = dbp->tag_info[0].name != nullptr ? dbp->tag_info : nullptr;
  D4DATA* table = d4create(&codebase, file_path.c_str(), dbp->field_info, tags);
  if (table == nullptr) {
    err_line("Error creating dbase file: %s\n", file_path.c_str());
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
    err_line("Unable to allocate memory\n");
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
  err_line("Create Proecess completed!\n");
  return ok ? 1 : 0;
}

int16_t fetch_fields(DBASE_BLOCK* dbp) {
  trace_line(3, "fetch_fields()\n");
  release_fields(dbp);  // a list left by an earlier fetch goes first
  const char* no_memory = "Unable to allocate FIELD memory\n";
  std::vector<GatheredField> gathered;
  bool ok = gather(gathered, no_memory, [dbp](int priority, GatheredField* field) {
    if (search_df_dbf("DATAPRIOR", df_prior_key(dbp->dfname, priority).c_str()) != 1) return 0;
    read_df_dbf(-1, nullptr, field->name, nullptr);
    if (search_def_dbf(field->name) != 1) {
      err_line("Unknown field name %s in datafile %s\n", field->name, dbp->dfname);
      return -1;
    }
    read_def_dbf(-1, nullptr, &field->type, &field->len, &field->dec, nullptr, nullptr);
    return 1;
  });
  if (!ok) return 0;
  ok = build_list(&dbp->field_info, gathered, no_memory, [](const GatheredField& g, F4FIELD_INFO* entry) {
    char* name = heap_text(g.name, kFnameSize);
    if (name == nullptr) {
      err_line("Unable to allocate FIELD NAME memory\n");
      return false;
    }
    *entry = F4FIELD_INFO{name, g.type, g.len, g.dec};
    return true;
  });
  return ok ? 1 : 0;
}

int16_t fetch_indexes(DBASE_BLOCK* dbp) {
  trace_line(3, "fetch_indexes()\n");
  release_tags(dbp);
  const char* no_memory = "Unable to allocate TAG memory\n";
  std::vector<GatheredTag> gathered;
  bool ok = gather(gathered, no_memory, [dbp](int priority, GatheredTag* tag) {
    if (search_ifile_dbf("INDEX_PRIOR", ifile_prior_key(dbp->dfname, priority).c_str()) != 1) return 0;
    read_ifile_dbf(-1, nullptr, tag->name, &tag->unique, tag->expression, nullptr, nullptr);
    return 1;
  });
  if (!ok) return 0;
  // The unique byte read, kUniqueTagCode or 0, is handed on unchanged.
  ok = build_list(&dbp->tag_info, gathered, no_memory, [](const GatheredTag& g, T4TAG_INFO* entry) {
    char* name = heap_text(g.name, kInameSize);
    char* expression = heap_text(g.expression, kKeySize);
    if (name == nullptr || expression == nullptr) {
      std::free(name);
      std::free(expression);
      err_line("Unable to allocate TAG NAME or EXP memory\n");
      return false;
    }
    *entry = T4TAG_INFO{name, expression, nullptr, static_cast<unsigned char>(g.unique), 0};
    return true;
  });
  return ok ? 1 : 0;
}

void free_dbp_items(DBASE_BLOCK* dbp) {
  if (dbp == nullptr) return;
  release_fields(dbp);
  release_tags(dbp);
}
