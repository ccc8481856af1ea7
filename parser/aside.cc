// parser/aside.cc: the full pass into a scratch catalogue (see aside.h).
#include "parser/aside.h"

#include "catalogue/catalogue.h"
#include "catalogue/scratch.h"
#include "parser/parser.h"

int16_t parse_aside(GLOBALS* g, const char* catalogue_dir, const std::function<int16_t()>& with_records) {
  ScratchCatalogue scratch;
  close_dbase();
  bool ok = scratch.make() && scratch.open();
  if (ok) {
    uint8_t parse_cmd = g->parse_cmd;
    g->parse_cmd = 2;
    ok = parse_schema(g) != 0;
    // Restored before the result is judged, so a pass that returns 0 also leaves the caller's
    // selector in place.
    g->parse_cmd = parse_cmd;
    ok = ok && (!with_records || with_records() != 0);
  }
  // Runs on failure too, and before open_dbase, since both catalogues use the same global tables.
  scratch.close();
  if (!ok || open_dbase(catalogue_dir) != 1) return 0;
  init_dbf_fields();
  return 1;
}
