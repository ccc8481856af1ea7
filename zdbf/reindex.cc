// zdbf/reindex.cc: zdbf reindex TABLE, the production index rebuilt from the
// records, with what the rebuild changed in each tag. A damaged index is
// rebuilt from the tag definitions that can still be read; a missing one
// from the tags zemta's catalogue beside the table gives it, as -create
// wrote them.
#include <cstdio>
#include <string>
#include <vector>

#include "zdbf/catalogue_tags.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/interrupt.h"
#include "zdbf/progress.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

std::string keys(long n) { return std::to_string(n) + (n == 1 ? " key" : " keys"); }

}  // namespace

int run_reindex(const std::string& name, const Args& args) {
  if (!args.empty()) return bad_command_line("reindex: unexpected argument '" + args[0] + "'");
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Optional);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  catch_interrupts();
  Progress progress("reindex");
  std::vector<std::string> tags;
  for (int j = 1; j <= d4num_tags(d); ++j) tags.push_back(t4name(d4tag_j(d, j)));
  progress.set_parts("tag", tags);
  code4progress(table->code(), Progress::callback, &progress);

  const bool had_index = table->has_index();
  const bool missing = !had_index && table->index_problem() == "missing";
  CatalogueTags catalogue;
  if (missing) {
    catalogue = catalogue_tags(table->base());
    if (!catalogue.trouble.empty() || !catalogue.described || catalogue.tags.empty()) {
      diagnose(name + ": production index " + table->index_file() + " is missing" + table->index_advice() +
               "; nothing changed");
      return kFailure;
    }
  }
  std::vector<long> added(static_cast<size_t>(d4num_tags(d))), dropped(added.size());
  int rc = 0;
  if (had_index) rc = d4reindex_report(d, added.data(), dropped.data());
  else if (missing) rc = d4reindex_tags(d, catalogue.info().data());
  else rc = d4reindex(d);
  if (rc == D4_INTERRUPTED) {
    diagnose("interrupted: " + name + " is as it was");
    return interrupted_status();
  }
  if (rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  progress.finish();
  if (missing) {
    const int n = d4num_tags(d);
    std::printf("%s: index rebuilt from the catalogue (%d %s)\n", name.c_str(), n, n == 1 ? "tag" : "tags");
    return std::fflush(stdout) == 0 && table->close() ? kSuccess : kFailure;
  }
  if (!had_index)
    std::printf("%s: rebuilt with %d tags\n", table->index_file().c_str(), d4num_tags(d));
  for (int j = 1; j <= d4num_tags(d); ++j) {
    const char* tag = t4name(d4tag_j(d, j));
    if (!had_index) std::printf("%s: rebuilt\n", tag);
    else if (added[j - 1] == 0 && dropped[j - 1] == 0) std::printf("%s: unchanged\n", tag);
    else
      std::printf("%s: %s added, %s dropped\n", tag, keys(added[j - 1]).c_str(),
                  keys(dropped[j - 1]).c_str());
  }
  return std::fflush(stdout) == 0 && table->close() ? kSuccess : kFailure;
}

}  // namespace zdbf
